// The parts of route that the tests reach: the word parser with its checks,
// flush, and the one place where requests leave for the kernel.
#pragma once

#include <net/route.h>

enum route_kind { route_add = 1, route_delete = 2 };

// Builds the record from the words after the verb (a null-terminated list),
// checks it and sends it. 0 when the kernel took it; 1, 3, 6 or 7 on failure.
// A command-line error ends the process with the usage.
int route_request(int kind, char **words);

// The same for an IPv6 route: the target (ADDRESS/PREFIX, an address alone
// for a host route, or "default"), then "gw", "metric" and the device.
int route6_request(int kind, char **words);

// Deletes every route through a gateway that route_table lists; 0, or 7 when
// any deletion was refused.
int route_flush();

// Every request passes through here: SIOCADDRT or SIOCDELRT with the record,
// on the request socket. 0, or -1 with errno set. A test may record instead.
using route_ioctl_fn = int (*)(int fd, unsigned long request, rtentry *rt);
extern route_ioctl_fn route_ioctl;
// And the IPv6 requests, on an IPv6 socket.
using route6_ioctl_fn = int (*)(int fd, unsigned long request, in6_rtmsg *rt);
extern route6_ioctl_fn route6_ioctl;

// The kernel's listing of its main table, which flush reads.
extern const char *route_table;

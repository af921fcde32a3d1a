// The pieces of ifconfig that are reached from outside its run.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

// Every interface request of a run goes through this pointer: by default
// an ioctl on the run's socket. A test may put a recorder in its place.
extern int (*ifconfig_ioctl)(int request, ifreq &ifr);

// The request that adds or deletes an IPv6 address, as the kernel reads it
// (the C library does not declare it): the address, its prefix length and
// the interface's index.
struct inet6_request {
	in6_addr addr;
	uint32_t prefix_length;
	int ifindex;
};

// The IPv6 address requests, SIOCSIFADDR and SIOCDIFADDR, go through this
// one: an ioctl on the run's IPv6 socket, opened at the first "inet6".
extern int (*ifconfig_ioctl6)(int request, inet6_request &req);

// "00:11:22:33:44:55", "0:1:2:3:4:5" or "001122334455" into an Ethernet
// hardware address: family ARPHRD_ETHER, the six bytes first in sa_data,
// the rest of it zero. 0, or -1 with errno EINVAL.
int parse_hw_ether(const char *text, sockaddr *hw);

// The pieces of ifconfig that are reached from outside its run.
#pragma once

#include <net/if.h>
#include <sys/socket.h>

// Every interface request of a run goes through this pointer: by default
// an ioctl on the run's socket. A test may put a recorder in its place.
extern int (*ifconfig_ioctl)(int request, ifreq &ifr);

// "00:11:22:33:44:55", "0:1:2:3:4:5" or "001122334455" into an Ethernet
// hardware address: family ARPHRD_ETHER, the six bytes first in sa_data,
// the rest of it zero. 0, or -1 with errno EINVAL.
int parse_hw_ether(const char *text, sockaddr *hw);

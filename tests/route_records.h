// The route records as route hands them to the kernel: every byte beside
// the fields it sets is zero. For the unit tests and the fuzz target alike.
#pragma once

#include <net/route.h>
#include <string.h>

// Whether the record is zero but for the addresses, flags, metric, MTU,
// window, initial round trip and device.
inline bool rest_is_zero(const rtentry &rt)
{
	rtentry rest = rt;
	rest.rt_dst = rest.rt_gateway = rest.rt_genmask = sockaddr{};
	rest.rt_flags = rest.rt_metric = rest.rt_irtt = 0;
	rest.rt_dev = nullptr;
	rest.rt_mtu = rest.rt_window = 0;
	const rtentry zero{};
	return memcmp(&rest, &zero, sizeof rest) == 0;
}

// Whether the IPv6 record is zero but for the target, the gateway, the
// prefix length, flags, metric and interface index.
inline bool rest_is_zero(const in6_rtmsg &rt)
{
	in6_rtmsg rest = rt;
	rest.rtmsg_dst = rest.rtmsg_gateway = in6_addr{};
	rest.rtmsg_dst_len = 0;
	rest.rtmsg_flags = rest.rtmsg_metric = 0;
	rest.rtmsg_ifindex = 0;
	const in6_rtmsg zero{};
	return memcmp(&rest, &zero, sizeof rest) == 0;
}

// route's words up to the kernel: one request at most, an add or a delete
// of a record zero but for the fields route sets, whose addresses have
// nothing but zero beside them, whose netmask, when given, is a run of
// ones the destination fits in (all ones for an added host route); after
// "-A inet6", of an IPv6 record with a prefix of at most 128 and nothing
// set but the target, the gateway, the metric, the device's index and the
// route and gateway flags. The run ends with 0, 1, 3, 6 or 7, and 0 only
// when the kernel took the request.
#include "route/route.h"
#include "core/toolbox.h"
#include "words.h"
#include "../route_records.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <string.h>

static int requests;
static bool refuse;

static const sockaddr_in &inet(const sockaddr &sa)
{
	return reinterpret_cast<const sockaddr_in &>(sa);
}

static bool zero_beside(const sockaddr &sa)
{
	const sockaddr_in &in = inet(sa);
	for (unsigned char b : in.sin_zero)
		if (b)
			return false;
	return in.sin_port == 0;
}

static int recorder(int, unsigned long request, rtentry *rt)
{
	if (++requests > 1 || (request != SIOCADDRT && request != SIOCDELRT))
		abort();
	if (!zero_beside(rt->rt_dst) || !zero_beside(rt->rt_gateway) || !zero_beside(rt->rt_genmask) ||
	    !rest_is_zero(*rt))
		abort();
	if (inet(rt->rt_dst).sin_family != AF_INET || !(rt->rt_flags & RTF_UP))
		abort();
	uint32_t m = ntohl(inet(rt->rt_genmask).sin_addr.s_addr);
	uint32_t dst = ntohl(inet(rt->rt_dst).sin_addr.s_addr);
	if (request == SIOCADDRT && rt->rt_flags & RTF_HOST) {
		if (m != 0xffffffff)
			abort();
	} else if (m && (((~m) & (~m + 1)) || (dst & ~m))) {
		abort();
	}
	if (rt->rt_flags & RTF_GATEWAY && inet(rt->rt_gateway).sin_family != AF_INET)
		abort();
	if (rt->rt_flags & RTF_REJECT && !rt->rt_dev)
		abort();
	return refuse ? -1 : 0;
}

static int recorder6(int, unsigned long request, in6_rtmsg *rt)
{
	if (++requests > 1 || (request != SIOCADDRT && request != SIOCDELRT))
		abort();
	if (rt->rtmsg_dst_len > 128 || (rt->rtmsg_flags & ~RTF_GATEWAY) != RTF_UP || !rest_is_zero(*rt))
		abort();
	if (!(rt->rtmsg_flags & RTF_GATEWAY) && !IN6_IS_ADDR_UNSPECIFIED(&rt->rtmsg_gateway))
		abort();
	return refuse ? -1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzWords w;
	if (!split_words(data, size, "route", w))
		return -1;
	route_ioctl = recorder;
	route6_ioctl = recorder6;
	route_table = "/dev/null";
	requests = 0;
	refuse = size & 1;
	// The verb, after "-A" and its family.
	bool family = w.argc > 2 && strcmp(w.argv[1], "-A") == 0;
	bool inet6 = family && strcmp(w.argv[2], "inet6") == 0;
	const char *verb = w.argc > (family ? 3 : 1) ? w.argv[family ? 3 : 1] : "";
	bool flush = strcmp(verb, "flush") == 0;
	int status = run_words(route_entry, w);
	switch (status) {
	case 0:
		if (*verb && !flush && (requests != 1 || refuse))
			abort();
		break;
	case 7:
		// Over IPv6, also a device that is not there.
		if (requests == 0 && !flush && !inet6)
			abort();
		break;
	case 1:
	case 3:
	case 6:
		if (requests)
			abort();
		break;
	default:
		abort();
	}
	return 0;
}

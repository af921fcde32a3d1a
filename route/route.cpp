// route: adds or deletes one route of the kernel's IPv4 routing table, or
// deletes every route through a gateway; after "-A inet6", one route of
// the IPv6 table. Messages go straight to stderr, without the applet's name
// in front.
#include "route/route.h"

#include "core/toolbox.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>

extern const char route_usage[] =
	"route [{add|del|flush}]\n\n"
	"List kernel routing tables\n";

// The record as the kernel reads it, for 32- and 64-bit longs alike.
static_assert(sizeof(sockaddr_in) == sizeof(sockaddr));
static_assert(offsetof(rtentry, rt_dst) == sizeof(long));
static_assert(offsetof(rtentry, rt_gateway) == sizeof(long) + 16);
static_assert(offsetof(rtentry, rt_genmask) == sizeof(long) + 32);
static_assert(offsetof(rtentry, rt_flags) == sizeof(long) + 48);
static_assert(offsetof(rtentry, rt_metric) == (sizeof(long) == 4 ? 64 : 80));
static_assert(offsetof(rtentry, rt_dev) == (sizeof(long) == 4 ? 68 : 88));
static_assert(offsetof(rtentry, rt_mtu) == (sizeof(long) == 4 ? 72 : 96));
static_assert(offsetof(rtentry, rt_window) == (sizeof(long) == 4 ? 76 : 104));
static_assert(offsetof(rtentry, rt_irtt) == (sizeof(long) == 4 ? 80 : 112));
static_assert(sizeof(rtentry::rt_flags) == 2 && sizeof(rtentry::rt_metric) == 2 &&
	      sizeof(rtentry::rt_irtt) == 2);
static_assert(SIOCADDRT == 0x890b && SIOCDELRT == 0x890c);
static_assert(RTF_UP == 0x1 && RTF_GATEWAY == 0x2 && RTF_HOST == 0x4 && RTF_REINSTATE == 0x8 &&
	      RTF_DYNAMIC == 0x10 && RTF_MODIFIED == 0x20 && RTF_MSS == 0x40 && RTF_WINDOW == 0x80 &&
	      RTF_IRTT == 0x100 && RTF_REJECT == 0x200);

// The IPv6 record as the kernel reads it.
static_assert(offsetof(in6_rtmsg, rtmsg_type) == 48 && offsetof(in6_rtmsg, rtmsg_dst_len) == 52 &&
	      offsetof(in6_rtmsg, rtmsg_metric) == 56 && offsetof(in6_rtmsg, rtmsg_info) == 60 + (sizeof(long) == 8) * 4 &&
	      offsetof(in6_rtmsg, rtmsg_flags) == 60 + sizeof(long) + (sizeof(long) == 8) * 4 &&
	      sizeof(in6_rtmsg) == (sizeof(long) == 4 ? 72 : 80));

template <class Record>
static int kernel_ioctl(int fd, unsigned long request, Record *rt)
{
	return ioctl(fd, request, rt);
}

route_ioctl_fn route_ioctl = kernel_ioctl;
route6_ioctl_fn route6_ioctl = kernel_ioctl;
const char *route_table = "/proc/net/route";

// perror's line; the status of a failed request.
static int refused(const char *what)
{
	error_line(what);
	return 7;
}

static int complain(const char *fmt, const char *text, int status)
{
	fprintf(stderr, fmt, text);
	return status;
}

static sockaddr_in *inet(sockaddr &sa)
{
	return reinterpret_cast<sockaddr_in *>(&sa);
}

// Copies the word into its 128-byte buffer and parses the copy.
static int parse_word(char *copy, const char *word, sockaddr &sa)
{
	copy_bounded(copy, word, 128);
	return parse_inet_or_default(copy, inet(sa));
}

// The option words of both families, compared whole: an IPv6 route takes
// those up to "dev" (any other word is its device), an IPv4 route all of
// them; those before "reject" take an argument.
static constexpr char option_words[] =
	"metric\0gw\0gateway\0device\0dev\0netmask\0mss\0window\0irtt\0"
	"reject\0mod\0dyn\0reinstate\0";
enum { opt_metric, opt_gw, opt_gateway, opt_device, opt_dev, opt_netmask, opt_mss, opt_window, opt_irtt,
       opt_reject, opt_none = opt_reject + 4 };
static constexpr unsigned short option_flags[opt_none] = {
	0, RTF_GATEWAY, RTF_GATEWAY, 0, 0, 0, RTF_MSS, RTF_WINDOW, RTF_IRTT,
	RTF_REJECT, RTF_MODIFIED, RTF_DYNAMIC, RTF_REINSTATE};

// Sends the finished record on a socket of its family: rt, an IPv4
// route's, or else rt6, an IPv6 route's, whose device (when given) becomes
// its interface index. 0, or 7 when refused.
static int send_route(int kind, rtentry *rt, in6_rtmsg *rt6 = nullptr, const char *dev = nullptr)
{
	const char *request = kind == route_delete ? "SIOCDELRT" : "SIOCADDRT";
	unsigned long number = kind == route_delete ? SIOCDELRT : SIOCADDRT;
	int fd = socket(rt ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
	if (fd < 0)
		return refused("socket");
	int status = 0;
	if ((dev && !(rt6->rtmsg_ifindex = static_cast<int>(if_nametoindex(dev)))) ||
	    (rt ? route_ioctl(fd, number, rt) : route6_ioctl(fd, number, rt6)) < 0)
		status = refused(request);
	close(fd);
	return status;
}

int route_request(int kind, char **words)
{
	char target[128], gateway[128], netmask[128];
	rtentry rt{};
	sockaddr_in *mask = inet(rt.rt_genmask);

	enum { net, host, unsaid };
	int type = *words ? word_index("-net\0-host\0", *words) : unsaid;
	if (type != unsaid)
		words++;
	if (!*words)
		show_usage(route_usage);
	int parsed = parse_word(target, *words++, rt.rt_dst);
	if (parsed < 0)
		return complain("cant resolve %s\n", target, 1);
	if (type == unsaid)
		type = parsed == 1 ? net : host;
	rt.rt_flags = type == host ? RTF_UP | RTF_HOST : RTF_UP;

	while (char *word = *words++) {
		int opt = word_index(option_words, word);
		char *arg = *words;
		if (opt == opt_none) {
			// A device name, the last word.
			if (rt.rt_dev || arg)
				show_usage(route_usage);
			rt.rt_dev = word;
			break;
		}
		int value = 0;
		if (opt < opt_reject) {
			if (!arg)
				show_usage(route_usage);
			words++;
			value = to_int(arg);
		}
		switch (opt) {
		case opt_metric:
			if (static_cast<unsigned>(*arg - '0') > 9)
				show_usage(route_usage);
			rt.rt_metric = static_cast<short>(static_cast<unsigned>(value) + 1);
			break;
		case opt_netmask:
			if (mask->sin_addr.s_addr)
				show_usage(route_usage);
			if (parse_word(netmask, arg, rt.rt_genmask) < 0)
				return complain("cant resolve netmask %s\n", netmask, 6);
			break;
		case opt_gw:
		case opt_gateway:
			if (rt.rt_flags & RTF_GATEWAY)
				show_usage(route_usage);
			parsed = parse_word(gateway, arg, rt.rt_gateway);
			if (parsed < 0)
				return complain("cant resolve gw %s\n", gateway, 6);
			if (parsed)
				return complain("route: %s: cannot use a NETWORK as gateway!\n", gateway, 3);
			break;
		case opt_mss:
			if (value < 64 || value > 32768)
				return complain("route: Invalid MSS.\n", nullptr, 3);
			rt.rt_mtu = value;
			break;
		case opt_window:
			if (static_cast<uint32_t>(value) <= 127)
				return complain("route: Invalid window.\n", nullptr, 3);
			rt.rt_window = static_cast<uint32_t>(value);
			break;
		case opt_irtt:
			rt.rt_irtt = static_cast<unsigned short>(value);
			break;
		case opt_device:
		case opt_dev:
			if (rt.rt_dev)
				show_usage(route_usage);
			rt.rt_dev = arg;
			break;
		}
		rt.rt_flags |= option_flags[opt];
	}

	if (rt.rt_flags & RTF_REJECT && !rt.rt_dev)
		rt.rt_dev = const_cast<char *>("lo");

	if (uint32_t m = ntohl(mask->sin_addr.s_addr)) {
		if (rt.rt_flags & RTF_HOST) {
			fprintf(stderr, "route: netmask %.8x doesn't make sense with host route\n", m);
			return 3;
		}
		uint32_t n = ~m;
		if (n & (n + 1))
			return complain("route: bogus netmask %s\n", netmask, 3);
		if (ntohl(inet(rt.rt_dst)->sin_addr.s_addr) & n)
			return complain("route: netmask doesn't match route address\n", nullptr, 3);
	}
	if (kind == route_add && rt.rt_flags & RTF_HOST)
		mask->sin_addr.s_addr = INADDR_BROADCAST;
	return send_route(kind, &rt);
}

int route6_request(int kind, char **words)
{
	char target[128], gateway[128];
	in6_rtmsg rt{};
	if (!*words)
		show_usage(route_usage);
	copy_bounded(target, *words++, sizeof target);
	int prefix = strcmp(target, "default") ? parse_inet6_prefix(target, &rt.rtmsg_dst) : 0;
	if (prefix < 0)
		return complain("cant resolve %s\n", target, 1);
	rt.rtmsg_dst_len = static_cast<uint16_t>(prefix);
	// A host route is one of prefix 128, and nothing more: in this record
	// the kernel reads the bit of the IPv4 host flag (4) as "on-link",
	// under which a host route through a gateway would need a device and
	// be taken without the check that the gateway is reachable.
	rt.rtmsg_flags = RTF_UP;

	// Left 0 without "metric": the kernel then gives its own default.
	const char *dev = nullptr;
	while (char *word = *words++) {
		int opt = word_index(option_words, word);
		char *arg = *words;
		if (opt > opt_dev) {
			// A device name, the last word.
			if (dev || arg)
				show_usage(route_usage);
			dev = word;
			break;
		}
		if (!arg)
			show_usage(route_usage);
		words++;
		switch (opt) {
		case opt_metric: {
			long long metric = parse_decimal(arg, arg + strlen(arg), UINT32_MAX);
			if (metric < 0)
				show_usage(route_usage);
			rt.rtmsg_metric = static_cast<uint32_t>(metric);
			break;
		}
		case opt_gw:
		case opt_gateway:
			if (rt.rtmsg_flags & RTF_GATEWAY)
				show_usage(route_usage);
			copy_bounded(gateway, arg, sizeof gateway);
			if (!strcmp(gateway, "default"))
				return complain("route: %s: cannot use a NETWORK as gateway!\n", gateway, 3);
			if (inet_pton(AF_INET6, gateway, &rt.rtmsg_gateway) != 1)
				return complain("cant resolve gw %s\n", gateway, 6);
			rt.rtmsg_flags |= RTF_GATEWAY;
			break;
		default:
			if (dev)
				show_usage(route_usage);
			dev = arg;
		}
	}
	return send_route(kind, nullptr, &rt, dev);
}

// A route through a gateway, read from the listing, ready to be deleted.
struct listed_route {
	rtentry rt;
	char dev[16];
};

static void set_inet(sockaddr &sa, unsigned long address)
{
	inet(sa)->sin_family = AF_INET;
	inet(sa)->sin_addr.s_addr = static_cast<uint32_t>(address);
}

// Reads up to max routes through a gateway from the kernel's listing, after
// the first skip of them; the number read, or -1 when it cannot be read.
static int read_gateway_routes(listed_route *out, int max, unsigned skip)
{
	FILE *f = fopen(route_table, "r");
	if (!f)
		return -1;
	// After a line of headings: Iface Destination Gateway Flags RefCnt Use
	// Metric Mask ..., the addresses in hexadecimal as the kernel stores them.
	static constexpr unsigned char bases[] = {16, 16, 16, 10, 10, 10, 16};
	char line[256];
	int n = 0;
	bool headings = true;
	while (n < max && fgets(line, sizeof line, f)) {
		char *p = line;
		while (*p && *p != '\t' && *p != ' ')
			p++;
		if (headings || !*p || p == line) {
			headings = false;
			continue;
		}
		*p++ = '\0';
		unsigned long field[std::size(bases)];
		size_t i = 0;
		for (char *end; i < std::size(bases); i++, p = end) {
			field[i] = static_cast<unsigned long>(strtoll(p, &end, bases[i]));
			if (end == p)
				break;
		}
		if (i < std::size(bases) || (field[2] & (RTF_GATEWAY | RTF_REJECT)) != RTF_GATEWAY)
			continue;
		if (skip) {
			skip--;
			continue;
		}
		listed_route &r = out[n++];
		r.rt = rtentry{};
		set_inet(r.rt.rt_dst, field[0]);
		set_inet(r.rt.rt_gateway, field[1]);
		set_inet(r.rt.rt_genmask, field[6]);
		r.rt.rt_flags = static_cast<unsigned short>(field[2]);
		r.rt.rt_metric = static_cast<short>(field[5] + 1);
		copy_bounded(r.dev, line, sizeof r.dev);
		r.rt.rt_dev = r.dev;
	}
	fclose(f);
	return n;
}

int route_flush()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return refused("socket");
	// The listing is read in batches, each deleted after it was read, never
	// while it is being read. Refused routes stay listed, ahead of those not
	// yet read, and the next batch starts after them.
	listed_route batch[64];
	unsigned failed = 0;
	int status = 0, n;
	do {
		n = read_gateway_routes(batch, std::size(batch), failed);
		if (n < 0)
			status = refused(route_table);
		for (int i = 0; i < n; i++)
			if (route_ioctl(fd, SIOCDELRT, &batch[i].rt) < 0) {
				status = refused("SIOCDELRT");
				failed++;
			}
	} while (n == static_cast<int>(std::size(batch)));
	close(fd);
	return status;
}

int route_entry(int, char **argv)
{
	// "-A inet" or "-A inet6" first: the family of the route.
	bool inet6 = false;
	if (argv[1] && !strcmp(argv[1], "-A")) {
		int family = argv[2] ? word_index("inet\0inet6\0", argv[2]) : 2;
		if (family > 1)
			show_usage(route_usage);
		inet6 = family == 1;
		argv += 2;
	}
	const char *verb = argv[1];
	if (!verb) {
		fprintf(stderr, "print routes is not implemented yet\n");
		show_usage(route_usage);
	}
	static constexpr unsigned char kinds[] = {route_add, route_delete, route_delete};
	size_t i = word_index("add\0del\0delete\0flush\0", verb);
	if (i < std::size(kinds))
		return (inet6 ? route6_request : route_request)(kinds[i], argv + 2);
	if (inet6 || i > std::size(kinds) || argv[2])
		show_usage(route_usage);
	return route_flush();
}

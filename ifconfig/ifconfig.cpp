// ifconfig: sets the flags, addresses (IPv4, and IPv6 ones added and
// deleted), netmask, metric, MTU and hardware address of one interface. Each word is one kernel request (a flag change
// two: read, then write), made before the next word is read; nothing is
// undone when a later word ends the run.
#include "ifconfig/ifconfig.h"

#include "core/toolbox.h"

#include <errno.h>
#include <net/if_arp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <iterator>

extern const char ifconfig_usage[] =
	"ifconfig [-a] [-i] [-v] <interface> [<address>]\n\n"
	"configure a network interface\n\n"
	"Options:\n"
	"  [[-]broadcast [<address>]]  [[-]pointopoint [<address>]]\n"
	"  [netmask <address>]  [dstaddr <address>]  [tunnel <adress>]\n"
	"  [hw ether <address>]  [metric <NN>]  [mtu <NN>]\n"
	"  [[-]trailers]  [[-]arp]  [[-]allmulti]\n"
	"  [multicast]  [[-]promisc]\n"
	"  [mem_start <NN>]  [io_addr <NN>]  [irq <NN>]  [media <type>]\n"
	"  [up|down] ...\n\n";

// The request record as the kernel reads it: a 16-byte name, then the one
// member a request uses, at the same place for all of them. Addresses are
// copied into it whole.
static_assert(IFNAMSIZ == 16 && offsetof(ifreq, ifr_ifru) == IFNAMSIZ);
static_assert(offsetof(ifreq, ifr_addr) == IFNAMSIZ && offsetof(ifreq, ifr_hwaddr) == IFNAMSIZ &&
	      offsetof(ifreq, ifr_flags) == IFNAMSIZ && offsetof(ifreq, ifr_mtu) == IFNAMSIZ &&
	      offsetof(ifreq, ifr_metric) == IFNAMSIZ);
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16 && sizeof(sockaddr{}.sa_data) == 14);
static_assert(sizeof(ifreq{}.ifr_flags) == 2 && sizeof(ifreq{}.ifr_mtu) == sizeof(int) &&
	      sizeof(ifreq{}.ifr_metric) == sizeof(int));

static_assert(sizeof(inet6_request) == 24 && offsetof(inet6_request, prefix_length) == 16 &&
	      offsetof(inet6_request, ifindex) == 20);
static_assert(offsetof(ifreq, ifr_ifindex) == IFNAMSIZ && SIOCDIFADDR == 0x8936);

static int iface_socket;
static int inet6_socket = -1;

static int kernel_ioctl(int request, ifreq &ifr)
{
	return ioctl(iface_socket, request, &ifr);
}

static int kernel_ioctl6(int request, inet6_request &req)
{
	return ioctl(inet6_socket, request, &req);
}

int (*ifconfig_ioctl)(int request, ifreq &ifr) = kernel_ioctl;
int (*ifconfig_ioctl6)(int request, inet6_request &req) = kernel_ioctl6;

// A refused request prints its name.
static void request(int code, const char *name, ifreq &ifr)
{
	if (ifconfig_ioctl(code, ifr) < 0)
		error_line(name);
}

static int change_iface_flags(const char *iface, unsigned bits, bool set)
{
	ifreq ifr{};
	copy_bounded(ifr.ifr_name, iface, IFNAMSIZ);
	if (ifconfig_ioctl(SIOCGIFFLAGS, ifr) < 0) {
		error_line("SIOCGIFFLAGS");
		return -1;
	}
	copy_bounded(ifr.ifr_name, iface, IFNAMSIZ);
	ifr.ifr_flags = static_cast<short>(set ? ifr.ifr_flags | bits : ifr.ifr_flags & ~bits);
	if (ifconfig_ioctl(SIOCSIFFLAGS, ifr) < 0) {
		error_line("SIOCSIFFLAGS");
		return -1;
	}
	return 0;
}

static int set_iface_flags(const char *iface, unsigned bits)
{
	return change_iface_flags(iface, bits, true);
}

// Words that only change flags, in a packed list, and for each its bits;
// flag_set marks the words that set them rather than clear them.
static constexpr char flag_words[] =
	"arp\0-arp\0trailers\0-trailers\0promisc\0-promisc\0multicast\0-multicast\0"
	"allmulti\0-allmulti\0up\0down\0-broadcast\0-pointopoint\0";
static constexpr unsigned short flag_set = 0x8000;
static constexpr unsigned short flag_bits[] = {
	IFF_NOARP, flag_set | IFF_NOARP, IFF_NOTRAILERS, flag_set | IFF_NOTRAILERS,
	flag_set | IFF_PROMISC, IFF_PROMISC, flag_set | IFF_MULTICAST, IFF_MULTICAST,
	flag_set | IFF_ALLMULTI, IFF_ALLMULTI, flag_set | IFF_UP | IFF_RUNNING, IFF_UP,
	IFF_BROADCAST, IFF_POINTOPOINT,
};
static_assert([] {
	size_t words = 0;
	for (size_t i = 0; i + 1 < sizeof flag_words; i++)
		words += flag_words[i] == '\0';
	return words;
}() == std::size(flag_bits));
static_assert(((IFF_NOARP | IFF_NOTRAILERS | IFF_PROMISC | IFF_MULTICAST | IFF_ALLMULTI | IFF_UP |
		IFF_RUNNING | IFF_BROADCAST | IFF_POINTOPOINT) & flag_set) == 0);

// Parses the word (its first 127 characters) into the address member of
// the record: 1 for "default" (0.0.0.0), 0 for a dotted address, -1 for
// anything else.
static int parse_address(const char *word, ifreq &ifr)
{
	char text[128];
	sockaddr_in addr{};
	copy_bounded(text, word, sizeof text);
	int got = parse_inet_or_default(text, &addr);
	memcpy(&ifr.ifr_addr, &addr, sizeof addr);
	return got;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

int parse_hw_ether(const char *text, sockaddr *hw)
{
	*hw = {};
	hw->sa_family = ARPHRD_ETHER;
	int groups = 0;
	if (*text) {
		do {
			int byte = hex_digit(*text++);
			if (byte < 0)
				break;
			if (int low = hex_digit(*text); low >= 0)
				byte = byte * 16 + low, text++;
			else if (*text == ':')
				text++;
			else if (*text)
				break;
			hw->sa_data[groups++] = static_cast<char>(byte);
			if (*text == ':')
				text++;
		} while (*text && groups < 6);
	}
	if (groups == 6)
		return 0;
	errno = EINVAL;
	return -1;
}

// "inet6 add ADDRESS[/PREFIX]" or "inet6 del ADDRESS[/PREFIX]", from the
// words after "inet6": the address added to or deleted from the interface
// of ifr, on the IPv6 socket opened for the first. 0 when done, 1 when the
// kernel refused it (the run goes on), -1 without an IPv6 socket (the run
// ends).
static int inet6_words(char **words, ifreq &ifr)
{
	int del = words[0] ? word_index("add\0del\0", words[0]) : 2;
	if (del > 1 || !words[1])
		show_usage(ifconfig_usage);
	char text[128];
	inet6_request req{};
	copy_bounded(text, words[1], sizeof text);
	int prefix = parse_inet6_prefix(text, &req.addr);
	if (prefix < 0)
		show_usage(ifconfig_usage);
	req.prefix_length = static_cast<uint32_t>(prefix);
	if (inet6_socket < 0 && (inet6_socket = socket(AF_INET6, SOCK_DGRAM, 0)) < 0) {
		error_line("socket");
		return -1;
	}
	// An interface that is not there fails the index lookup: shown as the
	// refusal of the request asked for.
	if (ifconfig_ioctl(SIOCGIFINDEX, ifr) < 0 ||
	    (req.ifindex = ifr.ifr_ifindex, ifconfig_ioctl6(del ? SIOCDIFADDR : SIOCSIFADDR, req) < 0)) {
		error_line(del ? "SIOCDIFADDR" : "SIOCSIFADDR");
		return 1;
	}
	return 0;
}

int ifconfig_entry(int argc, char **argv)
{
	if (argc <= 1)
		show_usage(ifconfig_usage);
	iface_socket = socket(AF_INET, SOCK_DGRAM, 0);
	if (iface_socket < 0) {
		error_line("socket");
		return 1;
	}
	ifreq ifr{};
	copy_bounded(ifr.ifr_name, argv[1], IFNAMSIZ);
	const char *iface = ifr.ifr_name;
	bool netmask_given = false;
	// A refused IPv6 request makes the run's status 1; nothing else does.
	int status = 0;

	for (char **arg = argv + 2; *arg; arg++) {
		const char *word = *arg;
		const char *next = arg[1];

		if (size_t i = word_index(flag_words, word); i < std::size(flag_bits)) {
			unsigned bits = flag_bits[i];
			change_iface_flags(iface, bits & ~flag_set, bits & flag_set);
			continue;
		}

		if (!strcmp(word, "metric") || !strcmp(word, "mtu")) {
			if (!next)
				show_usage(ifconfig_usage);
			arg++;
			ifr.ifr_mtu = to_int(next);  // ifr_metric is the same int
			if (word[1] == 'e')  // metric
				request(SIOCSIFMETRIC, "SIOCSIFMETRIC", ifr);
			else
				request(SIOCSIFMTU, "SIOCSIFMTU", ifr);
			continue;
		}

		// The optional address of "broadcast" and "pointopoint" is the
		// next word, whatever it says.
		bool broadcast = !strcmp(word, "broadcast");
		if (broadcast || !strcmp(word, "pointopoint")) {
			if (next) {
				arg++;
				int got = parse_address(next, ifr);
				if (got < 0 || (got == 1 && !broadcast))
					continue;
				if (broadcast)
					request(SIOCSIFBRDADDR, "SIOCSIFBRDADDR", ifr);
				else
					request(SIOCSIFDSTADDR, "SIOCSIFDSTADDR", ifr);
			}
			set_iface_flags(iface, broadcast ? IFF_BROADCAST : IFF_POINTOPOINT);
			continue;
		}

		bool netmask = !strcmp(word, "netmask");
		if (netmask || !strcmp(word, "dstaddr")) {
			if (!next || (netmask && netmask_given))
				show_usage(ifconfig_usage);
			arg++;
			if (parse_address(next, ifr) < 0)
				continue;
			if (netmask) {
				request(SIOCSIFNETMASK, "SIOCSIFNETMASK", ifr);
				netmask_given = true;
			} else {
				request(SIOCSIFDSTADDR, "SIOCSIFDSTADDR", ifr);
			}
			continue;
		}

		if (!strcmp(word, "hw")) {
			if (!next || strcmp(next, "ether") != 0)
				show_usage(ifconfig_usage);
			arg++;
			if (!*++arg)
				break;
			char text[128];
			copy_bounded(text, *arg, sizeof text);
			if (parse_hw_ether(text, &ifr.ifr_hwaddr) < 0) {
				fprintf(stderr, "invalid hw-addr %s\n", text);
				continue;
			}
			request(SIOCSIFHWADDR, "SIOCSIFHWADDR", ifr);
			continue;
		}

		if (!strcmp(word, "inet6")) {
			int refused = inet6_words(arg + 1, ifr);
			if (refused < 0)
				return 1;
			status |= refused;
			arg += 2;
			continue;
		}

		// "inet ADDRESS", or the address alone.
		if (!strcmp(word, "inet")) {
			if (!next)
				show_usage(ifconfig_usage);
			word = *++arg;
		}
		if (parse_address(word, ifr) < 0)
			show_usage(ifconfig_usage);
		request(SIOCSIFADDR, "SIOCSIFADDR", ifr);
		// An alias name ending in '-' ("eth0:1-") takes the address only.
		bool alias = false;
		const char *end = iface;
		for (; *end; end++)
			alias |= *end == ':';
		if (!alias || end[-1] != '-')
			set_iface_flags(iface, IFF_UP | IFF_RUNNING);
	}
	return status;
}

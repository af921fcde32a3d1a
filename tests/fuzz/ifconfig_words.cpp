// ifconfig's words up to the kernel: every request names the interface as
// given (cut to 15 characters), carries an IPv4 address with nothing but
// zero beside it or an Ethernet address with its unused bytes zero, sets
// flags only right after reading them, sends an IPv6 address only right
// after reading the interface's index, with that index and a prefix of at
// most 128, and a word makes at most three requests. The run ends with
// status 0, or 1 through the usage or after a refused IPv6 request.
#include "core/toolbox.h"
#include "ifconfig/ifconfig.h"
#include "words.h"

#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

static const char *wanted_name;
static int requests, refuse_at, last_request;

static bool all_zero(const void *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (static_cast<const unsigned char *>(p)[i])
			return false;
	return true;
}

static int recorder(int request, ifreq &ifr)
{
	if (!memchr(ifr.ifr_name, '\0', IFNAMSIZ) || strncmp(ifr.ifr_name, wanted_name, IFNAMSIZ - 1) != 0)
		abort();
	switch (request) {
	case SIOCSIFADDR:
	case SIOCSIFNETMASK:
	case SIOCSIFBRDADDR:
	case SIOCSIFDSTADDR: {
		const auto &in = reinterpret_cast<const sockaddr_in &>(ifr.ifr_addr);
		if (in.sin_family != AF_INET || in.sin_port != 0 || !all_zero(in.sin_zero, sizeof in.sin_zero))
			abort();
		break;
	}
	case SIOCSIFHWADDR:
		if (ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER || !all_zero(ifr.ifr_hwaddr.sa_data + 6, 8))
			abort();
		break;
	case SIOCSIFFLAGS:
		if (last_request != SIOCGIFFLAGS)
			abort();
		break;
	case SIOCGIFFLAGS:
		ifr.ifr_flags = IFF_BROADCAST | IFF_MULTICAST;
		break;
	case SIOCGIFINDEX:
		ifr.ifr_ifindex = 3;
		break;
	case SIOCSIFMTU:
	case SIOCSIFMETRIC:
		break;
	default:
		abort();
	}
	last_request = requests++ == refuse_at ? 0 : request;
	return last_request ? 0 : -1;
}

static int recorder6(int request, inet6_request &req)
{
	if ((request != SIOCSIFADDR && request != SIOCDIFADDR) || last_request != SIOCGIFINDEX || req.ifindex != 3 ||
	    req.prefix_length > 128)
		abort();
	last_request = requests++ == refuse_at ? 0 : request;
	return last_request ? 0 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzWords w;
	if (!split_words(data, size, "ifconfig", w))
		return -1;
	ifconfig_ioctl = recorder;
	ifconfig_ioctl6 = recorder6;
	wanted_name = w.argc > 1 ? w.argv[1] : "";
	requests = 0;
	last_request = 0;
	refuse_at = static_cast<int>(size % 7) - 1;
	int status = run_words(ifconfig_entry, w);
	if ((status != 0 && status != 1) || requests > 3 * (w.argc > 2 ? w.argc - 2 : 0))
		abort();
	return 0;
}

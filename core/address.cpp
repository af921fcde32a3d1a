// The address and host words: an address as the user writes it (IPv4 in
// every form inet_aton reads, IPv6 with its zone or prefix length), and a
// host word, an address or a name, as the resolver's list of addresses.
#include "core/toolbox.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

// The first stop in text, or its zero byte.
static const char *up_to(const char *text, char stop)
{
	while (*text && *text != stop)
		text++;
	return text;
}

bool read_ipv6(const char *text, const char *end, in6_addr *addr)
{
	char copy[INET6_ADDRSTRLEN];
	size_t length = static_cast<size_t>(end - text);
	if (length >= sizeof copy)
		return false;
	memcpy(copy, text, length);
	copy[length] = '\0';
	return inet_pton(AF_INET6, copy, addr) == 1;
}

int parse_inet_or_default(const char *text, sockaddr_in *addr)
{
	addr->sin_family = AF_INET;
	addr->sin_port = 0;
	if (strcmp(text, "default") == 0) {
		addr->sin_addr.s_addr = INADDR_ANY;
		return 1;
	}
	return inet_aton(text, &addr->sin_addr) ? 0 : -1;
}

int parse_inet6_prefix(const char *text, in6_addr *addr)
{
	const char *slash = up_to(text, '/');
	if (!read_ipv6(text, slash, addr))
		return -1;
	return *slash ? static_cast<int>(parse_decimal(slash + 1, slash + strlen(slash), 128)) : 128;
}

static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port),
	      "the port of either family is set in one place");

// The one entry of an address word.
static union {
	sockaddr_in in;
	sockaddr_in6 in6;
} literal_address;
static addrinfo literal;

static bool ipv4_literal(const char *word)
{
	// inet_aton stops at white space and takes whatever follows; such a
	// word is a name, as the resolver has always seen it.
	for (const char *p = word; *p; p++)
		if (is_space(*p))
			return false;
	return inet_aton(word, &literal_address.in.sin_addr);
}

// "fe80::1%eth0" or "fe80::1%2": the address, and the interface it is
// reached through.
static bool ipv6_literal(const char *word)
{
	const char *zone = up_to(word, '%');
	if (!read_ipv6(word, zone, &literal_address.in6.sin6_addr))
		return false;
	if (!*zone)
		return true;
	// An empty zone names nothing: the word is no address.
	const char *zone_end = ++zone;
	while (*zone_end)
		zone_end++;
	if (zone == zone_end)
		return false;
	// The interface's name, or its number in up to nine digits.
	unsigned index = if_nametoindex(zone);
	long long number = zone_end - zone < 10 ? parse_decimal(zone, zone_end, INT_MAX) : -1;
	if (!index && number > 0)
		index = static_cast<unsigned>(number);
	char name[IF_NAMESIZE];
	if (!index || !if_indextoname(index, name))
		die_msg("unknown interface %s in %s\n", zone, word);
	literal_address.in6.sin6_scope_id = index;
	return true;
}

// A machine with IPv6 addresses of its own and no IPv4 address but on
// loopback reaches nothing over IPv4.
static bool prefers_ipv6()
{
	ifaddrs *list;
	bool ipv4 = false, ipv6 = false;
	if (getifaddrs(&list) != 0)
		return false;
	for (const ifaddrs *i = list; i; i = i->ifa_next) {
		if (!i->ifa_addr || i->ifa_flags & IFF_LOOPBACK)
			continue;
		ipv4 |= i->ifa_addr->sa_family == AF_INET;
		ipv6 |= i->ifa_addr->sa_family == AF_INET6;
	}
	freeifaddrs(list);
	return ipv6 && !ipv4;
}

// The entries of one family first, then the other family's and the first
// one's in turn, each family in the resolver's order.
static addrinfo *family_first(addrinfo *list, int family)
{
	char *canonical = list->ai_canonname;
	addrinfo *chains[2] = {}, **ends[2] = {&chains[0], &chains[1]};
	for (addrinfo *a = list; a; a = a->ai_next) {
		addrinfo **&end = ends[a->ai_family != family];
		*end = a;
		end = &a->ai_next;
	}
	*ends[0] = *ends[1] = nullptr;
	addrinfo *in_turn, **end = &in_turn;
	for (int i = 0; chains[0] || chains[1]; i = !i) {
		if (!chains[i])
			i = !i;
		*end = chains[i];
		end = &chains[i]->ai_next;
		chains[i] = *end;
	}
	// Owned by the list's first entry, whichever that is now.
	list->ai_canonname = nullptr;
	in_turn->ai_canonname = canonical;
	return in_turn;
}

const addrinfo *resolve_host(const char *word, unsigned port)
{
	addrinfo *list = &literal;
	literal_address = {};
	literal.ai_addr = reinterpret_cast<sockaddr *>(&literal_address);
	literal.ai_canonname = const_cast<char *>(word);
	if (ipv4_literal(word)) {
		literal.ai_family = literal_address.in.sin_family = AF_INET;
		literal.ai_addrlen = sizeof literal_address.in;
	} else if (ipv6_literal(word)) {
		literal.ai_family = literal_address.in6.sin6_family = AF_INET6;
		literal.ai_addrlen = sizeof literal_address.in6;
	} else {
		addrinfo hints{};
		hints.ai_socktype = SOCK_STREAM;
		hints.ai_flags = AI_CANONNAME;
		// A name's list is kept for the run, never freed.
		static addrinfo *resolved;
		if (getaddrinfo(word, nullptr, &hints, &resolved) != 0)
			return nullptr;
		bool mixed = false;
		for (const addrinfo *a = resolved; a; a = a->ai_next)
			mixed |= a->ai_family != resolved->ai_family;
		if (mixed)
			resolved = family_first(resolved, prefers_ipv6() ? AF_INET6 : AF_INET);
		list = resolved;
	}
	for (addrinfo *a = list; a; a = a->ai_next)
		reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_port = htons(static_cast<uint16_t>(port));
	return list;
}

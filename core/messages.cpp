#include "core/toolbox.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <stddef.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

const char *applet_name = "marlet-pico";

const char version_text[] = "0.1pre";
const char build_stamp[] = "2001.03.05-08:12+0000";

void print_banner()
{
	fprintf(stderr, "marlet-pico v%s (%s) network toolbox\n\n", version_text, build_stamp);
}

void show_usage(const char *usage_text)
{
	print_banner();
	fprintf(stderr, "Usage: %s\n", usage_text);
	exit(1);
}

void vwarn_msg(const char *fmt, va_list ap)
{
	fflush(stdout);
	fprintf(stderr, "%s: ", applet_name);
	vfprintf(stderr, fmt, ap);
	fflush(stderr);
}

void vwarn_errno(const char *fmt, va_list ap)
{
	// Taken first: flushing stdout may fail and overwrite errno.
	int err = errno;

	fflush(stdout);
	fprintf(stderr, "%s: ", applet_name);
	if (fmt && *fmt) {
		vfprintf(stderr, fmt, ap);
		fprintf(stderr, ": ");
	}
	fprintf(stderr, "%s\n", strerror(err));
	fflush(stderr);
}

// No message takes a floating-point argument, so on x86-64 the variadic
// forms need not save the vector registers for va_start: some 70 bytes each.
#if defined(__x86_64__) && !defined(__clang__)
#define INTEGER_ARGUMENTS __attribute__((target("general-regs-only")))
#else
#define INTEGER_ARGUMENTS
#endif

INTEGER_ARGUMENTS void warn_msg(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarn_msg(fmt, ap);
	va_end(ap);
}

INTEGER_ARGUMENTS void warn_errno(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarn_errno(fmt, ap);
	va_end(ap);
}

INTEGER_ARGUMENTS void die_msg(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarn_msg(fmt, ap);
	va_end(ap);
	exit(1);
}

INTEGER_ARGUMENTS void die_errno(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarn_errno(fmt, ap);
	va_end(ap);
	exit(1);
}

char *strdup_or_die(const char *text)
{
	if (!text)
		return nullptr;
	char *copy = strdup(text);
	if (!copy)
		die_msg("memory exhausted\n");
	return copy;
}

void copy_bounded(char *dst, const char *src, size_t size)
{
	// As strncpy: the rest of dst is filled with zero bytes.
	for (size_t i = 0; i < size; i++) {
		dst[i] = i + 1 < size ? *src : '\0';
		if (*src)
			src++;
	}
}

void error_line(const char *text)
{
	fprintf(stderr, "%s: %s\n", text, strerror(errno));
}

void catch_signal(int signo, void (*handler)(int), int flags)
{
	struct sigaction sa {};  // an empty mask: only the signal itself waits
	sa.sa_handler = handler;  // or, with SA_SIGINFO, sa_sigaction: the same place
	sa.sa_flags = flags;
	sigaction(signo, &sa, nullptr);
}

int to_int(const char *text)
{
	long long n = strtoll(text, nullptr, 10);
	return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

unsigned parse_port(const char *text, const char *end)
{
	unsigned port = 0;
	for (; text != end; text++)
		if (*text < '0' || *text > '9' || (port = port * 10 + (*text - '0')) > 65535)
			return 0;
	return port;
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
		if (isspace(static_cast<unsigned char>(*p)))
			return false;
	return inet_aton(word, &literal_address.in.sin_addr);
}

// "fe80::1%eth0" or "fe80::1%2": the address, and the interface it is
// reached through.
static bool ipv6_literal(const char *word)
{
	char text[INET6_ADDRSTRLEN];
	const char *zone = strchr(word, '%');
	size_t length = zone ? static_cast<size_t>(zone - word) : strlen(word);
	if (length >= sizeof text)
		return false;
	memcpy(text, word, length);
	text[length] = '\0';
	if (inet_pton(AF_INET6, text, &literal_address.in6.sin6_addr) != 1)
		return false;
	// An empty zone names nothing: the word is no address.
	if (zone && !*++zone)
		return false;
	if (zone) {
		unsigned index = if_nametoindex(zone);
		char name[IF_NAMESIZE];
		if (!index && *zone && strspn(zone, "0123456789") == strlen(zone) && strlen(zone) < 10)
			index = static_cast<unsigned>(to_int(zone));
		if (!index || !if_indextoname(index, name))
			die_msg("unknown interface %s in %s\n", zone, word);
		literal_address.in6.sin6_scope_id = index;
	}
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

int word_index(const char *list, const char *word)
{
	int i = 0;
	for (const char *w = list; *w && strcmp(w, word) != 0; w += strlen(w) + 1)
		i++;
	return i;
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

long long parse_decimal(const char *text, const char *end, long long max)
{
	long long n = 0;
	if (text == end)
		return -1;
	for (; text != end; text++)
		if (*text < '0' || *text > '9' || (n = n * 10 + (*text - '0')) > max)
			return -1;
	return n;
}

int parse_inet6_prefix(const char *text, in6_addr *addr)
{
	char address[INET6_ADDRSTRLEN];
	const char *slash = strchr(text, '/');
	size_t length = slash ? static_cast<size_t>(slash - text) : strlen(text);
	if (length >= sizeof address)
		return -1;
	memcpy(address, text, length);
	address[length] = '\0';
	if (inet_pton(AF_INET6, address, addr) != 1)
		return -1;
	return slash ? static_cast<int>(parse_decimal(slash + 1, slash + strlen(slash), 128)) : 128;
}

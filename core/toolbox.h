// Shared by every applet of marlet-pico: the applet row, the running
// applet's name, the diagnostics and the small helpers.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// Built with -fno-builtin-fprintf, which drops the compiler's own checks of
// its formats: declared again with them.
extern "C" int fprintf(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

using applet_entry_fn = int (*)(int argc, char **argv);

struct Applet {
	const char *name;
	applet_entry_fn entry;
	int keep_privileges;      // 1: run with the identities the process started with
	const char *usage_text;   // null for the toolbox's own applet
};

// Points into argv[0], just after its last '/'.
extern const char *applet_name;

extern const char version_text[];
extern const char build_stamp[];

// Banner, then "Usage: " and the text, on stderr; exits 1.
[[noreturn]] void show_usage(const char *usage_text);
void print_banner();

// "<applet_name>: " and the message on stderr, after flushing stdout.
// The _errno forms end the line with ": " and the system's text for errno.
void vwarn_msg(const char *fmt, va_list ap);
void vwarn_errno(const char *fmt, va_list ap);
void warn_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warn_errno(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_errno(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The line perror writes (the text, ": ", the system's text for errno), on
// stderr as it is: no applet name, no flush.
void error_line(const char *text);

// Resets the group, then the user, to the real ones (saved ones too);
// "setgid" or "setuid" and exit 1 if either fails.
void drop_privileges();

char *strdup_or_die(const char *text);
// Always terminates dst within size bytes; a longer src is cut silently.
void copy_bounded(char *dst, const char *src, size_t size);
// Runs the handler on the signal, restarting the calls it interrupts; while
// it runs, the same signal waits.
void catch_signal(int signo, void (*handler)(int), int flags = SA_RESTART);
// The same, with what the kernel tells of the signal's origin (the
// handler is called as sigaction's SA_SIGINFO handlers are, never as cast).
inline void catch_signal(int signo, void (*handler)(int, siginfo_t *, void *))
{
	catch_signal(signo, reinterpret_cast<void (*)(int)>(reinterpret_cast<void (*)()>(handler)),
		     SA_RESTART | SA_SIGINFO);
}
// White space, as isspace takes it in the C locale.
inline bool is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}
// As atoi where long is int wide: the number held to int's range on every
// build (strtoll serves this and the 64-bit counts alike).
int to_int(const char *text);
// A TCP port: the decimal digits from text up to end, leading zeros and
// all, 1 to 65535; 0 for anything else.
unsigned parse_port(const char *text, const char *end);

// The address and host words (core/address.cpp).
// The IPv6 address written from text up to end, and nothing else (no zone,
// no prefix length): false when it is none.
bool read_ipv6(const char *text, const char *end, in6_addr *addr);
// 1 for "default" (0.0.0.0), 0 for an address inet_aton takes, -1 otherwise.
int parse_inet_or_default(const char *text, sockaddr_in *addr);
// "2001:db8::5/64", or the IPv6 address alone: the prefix length, 0 to 128
// in digits (128 when none is given), or -1 when either part does not parse.
int parse_inet6_prefix(const char *text, in6_addr *addr);
// The addresses a host word stands for, each with the port, in the order
// they are to be tried: an IPv4 address in the forms inet_aton reads; an
// IPv6 address, with an optional zone after '%' (an interface's name or
// number), never sent to the resolver; or else a name, looked up for both
// families, every address kept. A name's addresses take the two families
// in turn, each family in the resolver's order, IPv4 first unless this
// machine has IPv6 addresses of its own and no IPv4 address but loopback.
// The first entry's ai_canonname is the name the resolver calls canonical
// (the word itself for an address). Null when the name has no address; an
// unknown zone ends the program.
const addrinfo *resolve_host(const char *word, unsigned port);
// A TCP connection to one of the addresses of the list (from resolve_host),
// each tried with a socket of its family, which setup (when given)
// prepares before it connects. The attempts race: one that has not
// connected within 250 ms has the next start beside it, one that fails
// has the next start at once, and the first to connect is kept, blocking,
// the others closed. The last attempt, when none is left beside it, is
// waited for as long as the kernel tries: so is a single address.
// The socket's descriptor; -1 when none connected, errno and socket_failed
// telling how the last one to fail failed.
int connect_any(const addrinfo *list, void (*setup)(int fd), bool *socket_failed);
// The place of the word in a list of words each ended by a zero byte (the
// list by an empty one); the number of words when it is not there.
int word_index(const char *list, const char *word);
// Decimal digits from text up to end, leading zeros and all, at most max;
// -1 for anything else, the empty text included.
long long parse_decimal(const char *text, const char *end, long long max);

// The applets and their usage texts, each defined in the applet's folder.
[[noreturn]] int multicall_entry(int argc, char **argv);
int ifconfig_entry(int argc, char **argv);
int nc_entry(int argc, char **argv);
int ping_entry(int argc, char **argv);
int route_entry(int argc, char **argv);
int wget_entry(int argc, char **argv);

extern const char ifconfig_usage[];
extern const char nc_usage[];
extern const char ping_usage[];
extern const char route_usage[];
extern const char wget_usage[];

/*
 * Messages and small parsers shared by the applets. Every warn and die form passes through
 * vwarn_msg or vwarn_errno, which print applet_name as a prefix. The die forms then exit with
 * status 1. The parsers report bad text with a sentinel value rather than an error message.
 */
#include "core/toolbox.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Prefix of every message; dispatch replaces it with the name the applet runs under.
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
	// Flushing stdout first keeps earlier output ahead of the message when both reach one
	// terminal.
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
	// A null or empty format prints only the prefix and the errno text.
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
		// The last byte is always zero, so dst ends in a zero byte whenever size is above 0: size
		// 4 with "abcdef" gives "abc" and a zero byte.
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
	// Values out of int range are clamped rather than wrapped; text with no digits gives 0.
	return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

unsigned parse_port(const char *text, const char *end)
{
	unsigned port = 0;
	// 0 stands for failure, including empty text: "65536" reaches 6553*10+6 = 65536 and gives 0.
	for (; text != end; text++)
		if (*text < '0' || *text > '9' || (port = port * 10 + (*text - '0')) > 65535)
			return 0;
	return port;
}

int word_index(const char *list, const char *word)
{
	int i = 0;
	// list holds words separated by zero bytes and ends with an empty word; a word not found gives
	// the count of words, so ("a", "b", "c") gives 2.
	for (const char *w = list; *w && strcmp(w, word) != 0; w += strlen(w) + 1)
		i++;
	return i;
}

long long parse_decimal(const char *text, const char *end, long long max)
{
	long long n = 0;
	// Empty text is -1, never 0.
	if (text == end)
		return -1;
	for (; text != end; text++)
		if (*text < '0' || *text > '9' || (n = n * 10 + (*text - '0')) > max)
			return -1;
	return n;
}

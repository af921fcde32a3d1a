// The diagnostics and shared helpers, called directly.
#include "core/toolbox.h"

// warn_errno("") is a case of its own: a message of no words.
#pragma GCC diagnostic ignored "-Wformat-zero-length"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// This is the result of capture: everything the child wrote, and its exit code, or -1 when a
// signal ended it.
struct Captured {
	std::string out;  // stdout and stderr together, in the order they were written
	int status;
};

// This reads the whole file from its start, because the offset is shared with the child's
// duplicated descriptors and was left at the end of what they wrote.
std::string slurp(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	return s;
}

// Runs fn in a child whose stdout and stderr share one file; stdout is
// fully buffered there, as it is when redirected. With stdout_full, stdout
// is /dev/full instead, so flushing it fails.
Captured capture(const std::function<void()> &fn, bool stdout_full = false)
{
	FILE *tmp = tmpfile();
	int fd = fileno(tmp);
	// Text pending in this process is flushed before fork, so the child's own flush cannot write
	// it a second time.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// Both streams share one open file and so one offset; bytes land in the order they were
		// written. This is how a case sees whether stdout was flushed before a message on stderr.
		dup2(fd, 2);
		// Every write to /dev/full fails with ENOSPC, so any flush of stdout fails.
		if (stdout_full)
			dup2(open("/dev/full", O_WRONLY), 1);
		else
			dup2(fd, 1);
		// With full buffering, printf text stays pending until something flushes it. Cases that
		// expect it before a message therefore show that the helper itself flushed.
		setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
		// Every diagnostic begins with this name and a colon, and the expected texts rely on it.
		applet_name = "tester";
		fn();
		fflush(nullptr);
		// _exit skips the exit handlers inherited through fork; the flush above has already
		// written whatever was buffered.
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	Captured c{slurp(fd), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
	fclose(tmp);
	return c;
}

// This is one call run in a child, with the exact combined output it must produce and its exit
// status.
struct DiagnosticCase {
	const char *what;
	std::function<void()> call;
	const char *expected;
	int status;
};

// Cases expecting status 1 leave the child through exit inside the call; the others reach the
// _exit(0) in capture.
const DiagnosticCase diagnostic_cases[] = {
	{"warn_msg takes a format and adds no line end",
	 [] { warn_msg("cannot resolve %s\n", "nowhere"); }, "tester: cannot resolve nowhere\n", 0},
	{"warn_msg without a line end leaves the line open",
	 [] { warn_msg("half"); warn_msg("next\n"); }, "tester: halftester: next\n", 0},
	{"warn_errno ends the line with the system's text",
	 [] { errno = ECONNREFUSED; warn_errno("connect"); }, "tester: connect: Connection refused\n", 0},
	{"warn_errno with arguments",
	 [] { errno = ENOENT; warn_errno("fopen(%s)", "x.tar"); }, "tester: fopen(x.tar): No such file or directory\n", 0},
	{"warn_errno with an empty format has no second colon",
	 [] { errno = EACCES; warn_errno(""); }, "tester: Permission denied\n", 0},
	{"vwarn_errno with a null format has no second colon",
	 [] { errno = EACCES; va_list none{}; vwarn_errno(nullptr, none); }, "tester: Permission denied\n", 0},
	{"warn_msg flushes pending stdout first",
	 [] { printf("regular output "); warn_msg("late\n"); }, "regular output tester: late\n", 0},
	{"warn_errno flushes pending stdout first",
	 [] { printf("out "); errno = EPIPE; warn_errno("write"); }, "out tester: write: Broken pipe\n", 0},
	{"die_msg prints and exits 1",
	 [] { die_msg("cannot resolve %s\n", "h"); }, "tester: cannot resolve h\n", 1},
	{"die_errno prints and exits 1, through exit so stdout is flushed",
	 [] { errno = ETIMEDOUT; printf("partial"); fflush(stdout); printf(" tail"); die_errno("read"); },
	 "partial tail" "tester: read: Connection timed out\n", 1},
	{"show_usage prints the banner and the usage, and exits 1",
	 [] { show_usage("nc [IP] [port]\n\nNetcat opens a pipe to IP:port\n"); },
	 "marlet-pico v0.1pre (2001.03.05-08:12+0000) network toolbox\n\n"
	 "Usage: nc [IP] [port]\n\nNetcat opens a pipe to IP:port\n\n", 1},
	{"strdup_or_die of null gives null and prints nothing",
	 [] { if (strdup_or_die(nullptr)) puts("not null"); }, "", 0},
};

// Each case runs in a fresh child, so a call that exits or leaves output pending cannot affect
// another case.
TEST(Diagnostics, Formats)
{
	for (const DiagnosticCase &c : diagnostic_cases) {
		Captured got = capture(c.call);
		EXPECT_EQ(got.out, c.expected) << c.what;
		EXPECT_EQ(got.status, c.status) << c.what;
	}
}

TEST(Diagnostics, ErrnoSurvivesAFailingStdout)
{
	// Flushing stdout into a full device fails with ENOSPC; the message
	// still names the error of the call that failed.
	Captured got = capture([] { printf("pending"); errno = ECONNREFUSED; die_errno("connect"); }, true);
	// The pending text is lost on /dev/full, so only the message appears. Its words show that
	// errno was kept from before the flush, which set ENOSPC.
	EXPECT_EQ(got.out, "tester: connect: Connection refused\n");
	EXPECT_EQ(got.status, 1);
}

TEST(StrdupOrDie, Copies)
{
	const char text[] = "http://proxy:3128/";
	char *copy = strdup_or_die(text);
	ASSERT_NE(copy, nullptr);
	// A different pointer holding the same text shows that a copy was made, not the source handed
	// back.
	EXPECT_NE(copy, text);
	EXPECT_STREQ(copy, text);
	free(copy);
}

TEST(StrdupOrDie, EndsTheProgramWhenMemoryRunsOut)
{
#ifdef __SANITIZE_ADDRESS__
	GTEST_SKIP() << "AddressSanitizer's strdup never returns null: out of memory, it ends the program itself";
#endif
	Captured got = capture([] {
		// The 64 MiB string is built before the limit is set, so only the copy made by
		// strdup_or_die has to fit under it.
		static std::string big(64 << 20, 'x');
		rlimit lim{};
		getrlimit(RLIMIT_AS, &lim);
		unsigned long pages = 0;
		FILE *f = fopen("/proc/self/statm", "r");
		if (!f || fscanf(f, "%lu", &pages) != 1)
			_exit(3);
		// This caps the address space at the current size plus 8 MiB. The current size is statm's
		// first field, in pages, times the page size. That leaves too little room for a 64 MiB
		// copy.
		lim.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (8 << 20);
		setrlimit(RLIMIT_AS, &lim);
		// If a 32 MiB allocation still succeeds, the limit has no effect; exit code 77 then
		// becomes a skip, not a failure.
		if (malloc(32 << 20))
			_exit(77);
		strdup_or_die(big.c_str());
		// This is reached only if the copy returned, which the expected output rules out.
		puts("copied");
	});
	if (got.status == 77)
		GTEST_SKIP() << "the address-space limit is not enforced here (qemu ignores it)";
	EXPECT_EQ(got.out, "tester: memory exhausted\n");
	EXPECT_EQ(got.status, 1);
}

struct CopyCase {
	const char *source;
	size_t size;
	const char *expected;  // all 16 bytes of a buffer that starts filled with '#'
};

TEST(CopyBounded, TerminatesWithinTheSizeAndCutsSilently)
{
	// The buffer starts as all '#', so bytes past what copy_bounded writes stay visible. With
	// "abcdef" and size 4 it writes "abc" and one NUL and leaves bytes 4 to 15 alone. A shorter
	// source is padded with NULs up to the size, as "abc" at 16 shows.
	const CopyCase cases[] = {
		{"eth0:1.longer-name", 16, "eth0:1.longer-n\0"},
		{"abc", 16, "abc\0\0\0\0\0\0\0\0\0\0\0\0\0"},
		{"exactly15chars!", 16, "exactly15chars!\0"},
		{"abc", 1, "\0###############"},
		{"abcdef", 4, "abc\0############"},
		{"", 4, "\0\0\0\0############"},
	};
	for (const CopyCase &c : cases) {
		char buf[16];
		memset(buf, '#', sizeof buf);
		copy_bounded(buf, c.source, c.size);
		// Both strings are built with an explicit length of 16, so NULs and trailing bytes are
		// compared too.
		EXPECT_EQ(std::string(buf, 16), std::string(c.expected, 16)) << '"' << c.source << "\" size " << c.size;
	}
}

struct InetCase {
	const char *text;
	int result;
	const char *address;  // dotted quad, or null where it is not relied on
};

TEST(ParseInetOrDefault, Table)
{
	const InetCase cases[] = {
		{"default", 1, "0.0.0.0"},
		{"10.0.0.1", 0, "10.0.0.1"},
		{"10.1", 0, "10.0.0.1"},
		{"192.168.1", 0, "192.168.0.1"},
		{"0x7f.1", 0, "127.0.0.1"},
		{"255.255.255.255", 0, "255.255.255.255"},
		{"0.0.0.0", 0, "0.0.0.0"},
		{"Default", -1, nullptr},
		{"defaults", -1, nullptr},
		{"localhost", -1, nullptr},
		{"1.2.3.4.5", -1, nullptr},
		{"256.1.1.1", -1, nullptr},
		{"", -1, nullptr},
	};
	for (const InetCase &c : cases) {
		sockaddr_in sa;
		// Filling with 0xaa exposes what the call writes: the family and the port are set even on
		// failure, but sin_zero never is.
		memset(&sa, 0xaa, sizeof sa);
		int got = parse_inet_or_default(c.text, &sa);
		EXPECT_EQ(got, c.result) << c.text;
		EXPECT_EQ(sa.sin_family, AF_INET) << c.text;
		EXPECT_EQ(sa.sin_port, 0) << c.text;
		EXPECT_EQ(std::string(reinterpret_cast<char *>(sa.sin_zero), 8), std::string(8, '\xaa'))
			<< c.text << ": sin_zero is the caller's";
		if (c.address) {
			EXPECT_STREQ(inet_ntoa(sa.sin_addr), c.address) << c.text;
		}
	}
}

// Address words, which never reach the resolver: one entry each, of its
// family, with the port and, for IPv6, the zone's interface.
TEST(ResolveHost, AddressWords)
{
	// lo's index depends on the machine, and the zone cases need it both as a name and as a
	// number.
	const unsigned lo = if_nametoindex("lo");
	ASSERT_NE(lo, 0u);
	const std::string lo_number = std::to_string(lo);
	struct Case {
		std::string word;
		int family;
		const char *address;
		unsigned scope;
	};
	const Case cases[] = {
		{"127.0.0.1", AF_INET, "127.0.0.1", 0},
		{"10.1", AF_INET, "10.0.0.1", 0},
		{"0x7f.1", AF_INET, "127.0.0.1", 0},
		{"255.255.255.255", AF_INET, "255.255.255.255", 0},
		{"::1", AF_INET6, "::1", 0},
		{"2001:db8::1", AF_INET6, "2001:db8::1", 0},
		{"2001:DB8:0:0:0:0:0:1", AF_INET6, "2001:db8::1", 0},
		{"::ffff:10.0.0.1", AF_INET6, "::ffff:10.0.0.1", 0},
		{"::", AF_INET6, "::", 0},
		{"fe80::1%lo", AF_INET6, "fe80::1", lo},
		{"fe80::1%" + lo_number, AF_INET6, "fe80::1", lo},
		{"fe80::1%0" + lo_number, AF_INET6, "fe80::1", lo},
		{"ff02::1%lo", AF_INET6, "ff02::1", lo},
	};
	// Ports at both ends of the range show that the port is stored in network order in either
	// family.
	const unsigned ports[] = {1, 80, 8080, 65535};
	for (const Case &c : cases)
		for (unsigned port : ports) {
			const addrinfo *a = resolve_host(c.word.c_str(), port);
			ASSERT_NE(a, nullptr) << c.word;
			EXPECT_EQ(a->ai_next, nullptr) << c.word;
			ASSERT_EQ(a->ai_family, c.family) << c.word;
			ASSERT_EQ(a->ai_addr->sa_family, c.family) << c.word;
			char text[INET6_ADDRSTRLEN] = "";
			if (c.family == AF_INET) {
				const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
				EXPECT_EQ(a->ai_addrlen, sizeof *in) << c.word;
				inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
				EXPECT_EQ(ntohs(in->sin_port), port) << c.word;
			} else {
				const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
				EXPECT_EQ(a->ai_addrlen, sizeof *in6) << c.word;
				inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
				EXPECT_EQ(ntohs(in6->sin6_port), port) << c.word;
				EXPECT_EQ(in6->sin6_scope_id, c.scope) << c.word;
				EXPECT_EQ(in6->sin6_flowinfo, 0u) << c.word;
			}
			EXPECT_STREQ(text, c.address) << c.word;
			// The canonical name is the word as given, not the printed address:
			// "2001:DB8:0:0:0:0:0:1" keeps its capitals and zeros.
			EXPECT_STREQ(a->ai_canonname, c.word.c_str());
		}
}

// A zone that names no interface of this machine ends the program.
TEST(ResolveHost, UnknownZone)
{
	// Each zone fails another way: an unknown name, index 0, a number past 32 bits, an index with
	// no interface, and names that differ from lo by a suffix, by case or by a space.
	const char *words[] = {"fe80::1%nosuch0", "fe80::1%0", "fe80::1%4294967297", "fe80::1%99999",
			       "::1%lo0", "::1%Lo", "fe80::1%eth 0"};
	for (const char *word : words) {
		// resolve_host exits inside the child, so the failure cannot end the test process.
		Captured got = capture([word] { resolve_host(word, 80); });
		// The message repeats the zone exactly as written after the '%'.
		const char *zone = strchr(word, '%') + 1;
		EXPECT_EQ(got.out, std::string("tester: unknown interface ") + zone + " in " + word + "\n");
		EXPECT_EQ(got.status, 1) << word;
	}
}

// The frame's atoi: what atoi gives where long is int wide, on every build,
// so that a number beyond int reads the same on x86-64 as on the target.
TEST(ToInt, AsAtoiWithIntsRange)
{
	struct Case {
		const char *text;
		int value;
	};
	// Values beyond int clamp to INT_MAX or INT_MIN instead of wrapping. "4294967352" is 2^32 +
	// 56, which a cut to 32 bits would turn into 56, but here it gives 2147483647.
	const Case cases[] = {
		{"0", 0},
		{"56", 56},
		{"-1", -1},
		{"+7", 7},
		{"  \t42", 42},          // leading blanks skipped
		{"12abc", 12},           // the number ends at the first other character
		{"010", 10},             // decimal, never octal
		{"0x10", 0},
		{"abc", 0},
		{"", 0},
		{"-", 0},
		{"2147483647", 2147483647},
		{"2147483648", 2147483647},
		{"-2147483648", -2147483647 - 1},
		{"-2147483649", -2147483647 - 1},
		{"4294967295", 2147483647},   // not -1
		{"4294967352", 2147483647},   // not 56
		{"4294967296", 2147483647},   // not 0
		{"-4294967295", -2147483647 - 1},  // not 1
		{"9223372036854775807", 2147483647},
		{"99999999999999999999", 2147483647},
		{"-99999999999999999999", -2147483647 - 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(to_int(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace

// route's word parser, its checks and flush's choice of routes, with every
// kernel request recorded instead of sent. Each case runs in a child, since
// a command-line error ends the process.
#include "route/route.h"

#include "core/toolbox.h"
#include "route_records.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The usage output, as show_usage prints it.
const std::string usage =
	"marlet-pico v0.1pre (2001.03.05-08:12+0000) network toolbox\n\n"
	"Usage: route [{add|del|flush}]\n\nList kernel routing tables\n\n";

// A socket address as "10.0.0.1"; "0:" in front when the family is unset;
// "!" when any other byte is not zero.
std::string address(const sockaddr &sa)
{
	// The record's address fields are generic sockaddrs. Viewing them as sockaddr_in gives the
	// family, port, address and padding that the text below is built from.
	const auto &in = reinterpret_cast<const sockaddr_in &>(sa);
	std::string s = in.sin_family == AF_INET ? "" : in.sin_family == 0 ? "0:" : "!";
	s += inet_ntoa(in.sin_addr);
	// Port and padding must stay zero. One nonzero byte there adds a trailing "!", so an expected
	// line cannot match by accident.
	if (in.sin_port || std::string(reinterpret_cast<const char *>(in.sin_zero), 8) != std::string(8, '\0'))
		s += "!";
	return s;
}

// One request as a line: the request, the destination, then each other field
// that is set. "stray bytes" when any byte outside those fields is not zero.
std::string describe(unsigned long request, const rtentry &rt)
{
	// Four hex digits of the flag word fit with room to spare. For example, RTF_UP 0x1 with
	// RTF_HOST 0x4 prints "0005".
	char flags[8];
	snprintf(flags, sizeof flags, "%04x", rt.rt_flags);
	std::string s = request == SIOCADDRT ? "SIOCADDRT " : request == SIOCDELRT ? "SIOCDELRT " : "?? ";
	s += address(rt.rt_dst);
	if (address(rt.rt_gateway) != "0:0.0.0.0")
		s += " gw " + address(rt.rt_gateway);
	if (address(rt.rt_genmask) != "0:0.0.0.0")
		s += " mask " + address(rt.rt_genmask);
	s += std::string(" flags ") + flags;
	// Numeric fields appear only when nonzero, so a value that wraps to zero in its field
	// disappears from the line. The Options case with metric 65535 shows no metric, because one
	// more than 65535 does not fit the short rt_metric.
	if (rt.rt_metric)
		s += " metric " + std::to_string(rt.rt_metric);
	if (rt.rt_mtu)
		s += " mtu " + std::to_string(rt.rt_mtu);
	if (rt.rt_window)
		s += " window " + std::to_string(rt.rt_window);
	// rt_irtt is an unsigned short, so irtt 70000 arrives as 70000 − 65536 = 4464, as the Options
	// cases expect.
	if (rt.rt_irtt)
		s += " irtt " + std::to_string(rt.rt_irtt);
	if (rt.rt_dev)
		s += std::string(" dev ") + rt.rt_dev;

	// Every byte outside the printed fields goes through rest_is_zero, so leftover bytes in the
	// record still make the line differ.
	if (!rest_is_zero(rt))
		s += " stray bytes";
	return s;
}

// The child's recorder: appends each request to `requests` and answers with
// what `verdict` says (0 to accept, or an errno to refuse).
std::string requests;
// Set in the child from run_route's answer argument. When it is empty, every request is accepted.
std::function<int(const rtentry &)> verdict;

// Stands in for ioctl on IPv4 requests through route_ioctl. The descriptor argument is ignored
// because nothing reaches the kernel.
int record(int, unsigned long request, rtentry *rt)
{
	requests += describe(request, *rt) + "\n";
	// An answer of 0 means success. A nonzero errno is returned as -1 with errno set, the way
	// ioctl fails, so route reports it itself: EEXIST becomes "SIOCADDRT: File exists" with status
	// 7.
	int err = verdict ? verdict(*rt) : 0;
	if (!err)
		return 0;
	errno = err;
	return -1;
}

// An IPv6 request as a line: the request, the target with its prefix
// length, then each other field that is set.
int record6(int, unsigned long request, in6_rtmsg *rt)
{
	// This recorder accepts every request it sees. Refusals in the Inet6 cases, such as the
	// missing device, come with no recorded line, so they arise before this hook is reached.
	char dst[INET6_ADDRSTRLEN], gw[INET6_ADDRSTRLEN];
	inet_ntop(AF_INET6, &rt->rtmsg_dst, dst, sizeof dst);
	inet_ntop(AF_INET6, &rt->rtmsg_gateway, gw, sizeof gw);
	char line[256];
	// An unset gateway prints as "::" and is left out. The prefix length follows the target, so a
	// host route reads "2001:db8::5/128" and a default route "::/0".
	snprintf(line, sizeof line, "%s %s/%u%s%s flags %04x metric %u ifindex %d", request == SIOCADDRT ? "SIOCADDRT" : request == SIOCDELRT ? "SIOCDELRT" : "??",
		 dst, rt->rtmsg_dst_len, strcmp(gw, "::") ? " gw " : "", strcmp(gw, "::") ? gw : "", rt->rtmsg_flags,
		 rt->rtmsg_metric, rt->rtmsg_ifindex);
	requests += line;
	if (!rest_is_zero(*rt))
		requests += " stray bytes";
	requests += "\n";
	return 0;
}

// Holds what one child run left behind: the recorded request lines, its standard output and error,
// and its exit status.
struct Outcome {
	std::string requests, out, err;
	// Stays -1 when the child ended other than through exit, so no expected status can match it.
	int status = -1;
};

// Reads a temporary file back from its start and closes it. A tmpfile is removed on close, so each
// one can be read only once.
std::string slurp(FILE *f)
{
	std::string s;
	char buf[4096];
	// The child wrote through descriptors that share this file's offset, which is left at the end.
	// Without the rewind, nothing would be read.
	rewind(f);
	for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
		s.append(buf, n);
	fclose(f);
	return s;
}

// Runs route with the words in a child whose requests are recorded.
Outcome run_route(const std::vector<std::string> &words, std::function<int(const rtentry &)> answer = {},
		  const char *table = nullptr)
{
	// Opened before the fork so that parent and child share them. What the child writes is what
	// the parent reads afterwards.
	FILE *rec = tmpfile(), *out = tmpfile(), *err = tmpfile();
	// Pending stdio buffers are flushed first, so text buffered before the fork is not written a
	// second time by the child.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// The child's standard output and error go to the two files. check expects the output file
		// to stay empty.
		dup2(fileno(out), 1);
		dup2(fileno(err), 2);
		// From here on, route's IPv4 and IPv6 requests reach the recorders. Only the child changes
		// these hooks, so each case starts from the parent's untouched state.
		route_ioctl = record;
		route6_ioctl = record6;
		verdict = answer;
		// route_table points flush at a test's own listing file instead of the kernel's.
		if (table)
			route_table = table;
		// The recorded requests are written out however the run ends.
		static FILE *to = rec;
		// atexit takes a plain function pointer, so the lambda cannot capture anything. The static
		// variable carries the file to it instead.
		atexit([] { fputs(requests.c_str(), to); fflush(to); });
		// argv entries must be writable char pointers, so the words are copied into strings owned
		// here. argv[0] is "route", a null ends the array, and argc counts everything but that
		// null.
		std::vector<std::string> copy{"route"};
		copy.insert(copy.end(), words.begin(), words.end());
		std::vector<char *> argv;
		for (std::string &w : copy)
			argv.push_back(w.data());
		argv.push_back(nullptr);
		// Calling exit instead of returning keeps the child out of the rest of the test run and
		// runs the recording handler.
		exit(route_entry(static_cast<int>(argv.size() - 1), argv.data()));
	}
	int status = 0;
	// The parent waits before reading so that the files hold everything the child wrote.
	waitpid(pid, &status, 0);
	Outcome r;
	r.requests = slurp(rec);
	r.out = slurp(out);
	r.err = slurp(err);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return r;
}

struct Case {
	std::vector<std::string> words;
	// Each line ends in a newline. An empty string means nothing was sent.
	const char *requests;  // one line each
	std::string err;
	int status;
};

// Every case expects an empty standard output, since route's messages go to standard error.
void check(const Case &c, const Outcome &r)
{
	std::string what = testing::PrintToString(c.words);
	EXPECT_EQ(r.requests, c.requests) << what;
	EXPECT_EQ(r.err, c.err) << what;
	EXPECT_EQ(r.out, "") << what;
	EXPECT_EQ(r.status, c.status) << what;
}

TEST(RouteWords, VerbsAndTheRouteKind)
{
	const Case cases[] = {
		{{}, "", "print routes is not implemented yet\n" + usage, 1},
		{{"show"}, "", usage, 1},
		{{"ADD", "10.0.0.5"}, "", usage, 1},
		{{"add"}, "", usage, 1},
		{{"add", "-net"}, "", usage, 1},
		{{"del", "-host"}, "", usage, 1},
		{{"add", "10.0.0.5"}, "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0005\n", "", 0},
		{{"del", "10.0.0.5"}, "SIOCDELRT 10.0.0.5 flags 0005\n", "", 0},
		{{"delete", "10.0.0.5"}, "SIOCDELRT 10.0.0.5 flags 0005\n", "", 0},
		{{"add", "default", "gw", "10.0.0.1"}, "SIOCADDRT 0.0.0.0 gw 10.0.0.1 flags 0003\n", "", 0},
		{{"del", "default"}, "SIOCDELRT 0.0.0.0 flags 0001\n", "", 0},
		{{"add", "-host", "default"}, "SIOCADDRT 0.0.0.0 mask 0:255.255.255.255 flags 0005\n", "", 0},
		{{"add", "-net", "0.0.0.0"}, "SIOCADDRT 0.0.0.0 flags 0001\n", "", 0},
		{{"add", "-host", "10.0.0.0", "dev", "eth0"},
		 "SIOCADDRT 10.0.0.0 mask 0:255.255.255.255 flags 0005 dev eth0\n", "", 0},
		// The short forms inet_aton takes.
		{{"add", "10.1", "gw", "0x0a000001"},
		 "SIOCADDRT 10.0.0.1 gw 10.0.0.1 mask 0:255.255.255.255 flags 0007\n", "", 0},
		// The route-type word counts only right after the verb.
		{{"add", "10.0.0.5", "-net"}, "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0005 dev -net\n", "", 0},
		{{"add", "-net", "-host", "10.0.0.5"}, "", "cant resolve -host\n", 1},
		{{"add", "x.y"}, "", "cant resolve x.y\n", 1},
		{{"add", "Default"}, "", "cant resolve Default\n", 1},
		// The target is quoted as copied: 127 characters at most.
		{{"add", std::string(300, 'a')}, "", "cant resolve " + std::string(127, 'a') + "\n", 1},
		{{"flush", "all"}, "", usage, 1},
		{{"flush", "default", "gw", "10.0.0.1"}, "", usage, 1},
	};
	for (const Case &c : cases)
		check(c, run_route(c.words));
}

TEST(RouteWords, Options)
{
	const char net_eth0[] = "SIOCADDRT 10.0.0.0 mask 255.0.0.0 flags 0001 dev eth0\n";
	// The recorded metric is one above the given one (0 → 1, 2 → 3). mss fills rt_mtu with flag
	// 0040, window sets 0080, irtt 0100 and reject 0200. The last case's 01c3 is irtt, window,
	// mtu, gateway and up together. A bare device name is accepted only as the last word, and each
	// option only once.
	const Case cases[] = {
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "dev", "eth0"}, net_eth0, "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "device", "eth0"}, net_eth0, "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "eth0"}, net_eth0, "", 0},
		{{"add", "-net", "10.0.0.0", "dev", "eth0", "netmask", "255.0.0.0"}, net_eth0, "", 0},
		{{"add", "-net", "10.0.0.0", "eth0", "metric", "1"}, "", usage, 1},
		{{"add", "-net", "10.0.0.0", "eth0", "eth1"}, "", usage, 1},
		{{"add", "-net", "10.0.0.0", "dev", "eth0", "eth1"}, "", usage, 1},
		{{"add", "-net", "10.0.0.0", "dev", "eth0", "dev", "eth1"}, "", usage, 1},
		{{"add", "-net", "10.0.0.0", "dev"}, "", usage, 1},
		{{"add", "-net", "10.0.0.0", "device"}, "", usage, 1},

		{{"add", "default", "gateway", "10.0.0.1", "metric", "0"},
		 "SIOCADDRT 0.0.0.0 gw 10.0.0.1 flags 0003 metric 1\n", "", 0},
		{{"add", "default", "gw", "10.0.0.1", "metric", "65535"},
		 "SIOCADDRT 0.0.0.0 gw 10.0.0.1 flags 0003\n", "", 0},
		{{"add", "default", "metric", "-1"}, "", usage, 1},
		{{"add", "default", "metric", "abc"}, "", usage, 1},
		{{"add", "default", "metric", ""}, "", usage, 1},
		{{"add", "default", "metric"}, "", usage, 1},
		{{"add", "default", "gw", "10.0.0.1", "gw", "10.0.0.2"}, "", usage, 1},
		{{"add", "default", "gw", "10.0.0.1", "gateway", "10.0.0.2"}, "", usage, 1},
		{{"add", "default", "gw"}, "", usage, 1},
		{{"add", "-net", "10.0.0.0", "gw", "default"}, "",
		 "route: default: cannot use a NETWORK as gateway!\n", 3},
		{{"add", "default", "gw", "router"}, "", "cant resolve gw router\n", 6},
		{{"add", "-net", "10.0.0.0", "netmask", "ff.0.0.0"}, "", "cant resolve netmask ff.0.0.0\n", 6},
		{{"add", "-net", "10.0.0.0", "netmask"}, "", usage, 1},

		{{"add", "10.0.0.5", "mss", "64"}, "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0045 mtu 64\n", "", 0},
		{{"add", "10.0.0.5", "mss", "32768"},
		 "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0045 mtu 32768\n", "", 0},
		{{"add", "10.0.0.5", "mss", "63"}, "", "route: Invalid MSS.\n", 3},
		{{"add", "10.0.0.5", "mss", "32769"}, "", "route: Invalid MSS.\n", 3},
		{{"add", "10.0.0.5", "mss", "-1"}, "", "route: Invalid MSS.\n", 3},
		{{"add", "10.0.0.5", "mss"}, "", usage, 1},
		{{"add", "10.0.0.5", "window", "128"},
		 "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0085 window 128\n", "", 0},
		{{"add", "10.0.0.5", "window", "-1"},
		 "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0085 window 4294967295\n", "", 0},
		{{"add", "10.0.0.5", "window", "127"}, "", "route: Invalid window.\n", 3},
		{{"add", "10.0.0.5", "window", "abc"}, "", "route: Invalid window.\n", 3},
		{{"add", "10.0.0.5", "window"}, "", usage, 1},
		{{"add", "10.0.0.5", "irtt", "70000"},
		 "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0105 irtt 4464\n", "", 0},
		{{"add", "10.0.0.5", "irtt"}, "", usage, 1},

		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "reject"},
		 "SIOCADDRT 10.0.0.0 mask 255.0.0.0 flags 0201 dev lo\n", "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "reject", "eth0"},
		 "SIOCADDRT 10.0.0.0 mask 255.0.0.0 flags 0201 dev eth0\n", "", 0},
		{{"del", "10.0.0.5", "mod", "dyn", "reinstate"}, "SIOCDELRT 10.0.0.5 flags 003d\n", "", 0},
		// A flag word takes no argument: the next word is read on its own.
		{{"add", "10.0.0.5", "reject", "metric", "3"},
		 "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0205 metric 4 dev lo\n", "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "gw", "10.0.0.1", "metric", "2", "mss", "1400",
		  "window", "65535", "irtt", "100", "dev", "eth0"},
		 "SIOCADDRT 10.0.0.0 gw 10.0.0.1 mask 255.0.0.0 flags 01c3 metric 3 mtu 1400 window 65535 irtt 100 "
		 "dev eth0\n",
		 "", 0},
	};
	for (const Case &c : cases)
		check(c, run_route(c.words));
}

// After "-A inet6": the IPv6 record. The metric stays 0 unless given, for
// the kernel's own default; a device is sent as its index (lo's is 1).
TEST(RouteWords, Inet6)
{
	// Unlike IPv4, the metric goes through unchanged, and the flags carry no host bit even for
	// /128: 0001 for up, plus 0002 with a gateway. Leading zeros are read as decimal ("/032" is
	// 32, "007" is 7). A metric beyond 32 bits gets the usage text.
	const Case cases[] = {
		{{"-A", "inet6", "add", "default", "gw", "2001:db8::1"},
		 "SIOCADDRT ::/0 gw 2001:db8::1 flags 0003 metric 0 ifindex 0\n", "", 0},
		{{"-A", "inet6", "add", "2001:db8::5"}, "SIOCADDRT 2001:db8::5/128 flags 0001 metric 0 ifindex 0\n", "", 0},
		{{"-A", "inet6", "add", "2001:db8::5/128", "lo"}, "SIOCADDRT 2001:db8::5/128 flags 0001 metric 0 ifindex 1\n", "", 0},
		{{"-A", "inet6", "del", "2001:db8::/32", "metric", "0"}, "SIOCDELRT 2001:db8::/32 flags 0001 metric 0 ifindex 0\n", "", 0},
		{{"-A", "inet6", "delete", "::/0", "dev", "lo", "metric", "4294967295", "gateway", "fe80::1"},
		 "SIOCDELRT ::/0 gw fe80::1 flags 0003 metric 4294967295 ifindex 1\n", "", 0},
		{{"-A", "inet6", "add", "2001:db8::/032", "device", "lo", "metric", "007"},
		 "SIOCADDRT 2001:db8::/32 flags 0001 metric 7 ifindex 1\n", "", 0},
		{{"-A", "inet", "add", "10.0.0.5"}, "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0005\n", "", 0},
		{{"-A", "inet", "add", "2001:db8::5"}, "", "cant resolve 2001:db8::5\n", 1},

		{{"-A"}, "", usage, 1},
		{{"-A", "inet7", "add", "default"}, "", usage, 1},
		{{"-A", "INET6", "add", "default"}, "", usage, 1},
		{{"add", "-A", "inet6", "default"}, "", "cant resolve -A\n", 1},
		{{"-A", "inet6"}, "", "print routes is not implemented yet\n" + usage, 1},
		{{"-A", "inet6", "show"}, "", usage, 1},
		{{"-A", "inet6", "flush"}, "", usage, 1},
		{{"-A", "inet6", "add"}, "", usage, 1},
		{{"-A", "inet6", "add", "2001:db8::/129"}, "", "cant resolve 2001:db8::/129\n", 1},
		{{"-A", "inet6", "add", "2001:db8::/"}, "", "cant resolve 2001:db8::/\n", 1},
		{{"-A", "inet6", "add", "-net", "2001:db8::/32"}, "", "cant resolve -net\n", 1},
		{{"-A", "inet6", "add", "Default"}, "", "cant resolve Default\n", 1},
		{{"-A", "inet6", "add", std::string(300, 'a')}, "", "cant resolve " + std::string(127, 'a') + "\n", 1},
		{{"-A", "inet6", "add", "default", "gw", "10.0.0.1"}, "", "cant resolve gw 10.0.0.1\n", 6},
		{{"-A", "inet6", "add", "default", "gw", "fe80::1%lo"}, "", "cant resolve gw fe80::1%lo\n", 6},
		{{"-A", "inet6", "add", "default", "gw", "default"}, "", "route: default: cannot use a NETWORK as gateway!\n", 3},
		{{"-A", "inet6", "add", "default", "gw", "::1", "gw", "::2"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "gw"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "metric", "-1"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "metric", "1x"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "metric", "4294967296"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "metric", ""}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "lo", "metric", "1"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "dev", "lo", "lo"}, "", usage, 1},
		{{"-A", "inet6", "add", "default", "dev"}, "", usage, 1},
		// A device that is not there: the kernel's answer for it.
		{{"-A", "inet6", "add", "default", "dev", "nosuch0"}, "", "SIOCADDRT: No such device\n", 7},
		{{"-A", "inet6", "del", "default", "nosuch0"}, "", "SIOCDELRT: No such device\n", 7},
	};
	for (const Case &c : cases)
		check(c, run_route(c.words));
}

// The three netmask checks; a failing one sends nothing.
TEST(RouteWords, Netmasks)
{
	const Case cases[] = {
		{{"add", "-net", "10.1.0.0", "netmask", "255.0.0.0"}, "",
		 "route: netmask doesn't match route address\n", 3},
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.255.0"}, "", "route: bogus netmask 255.0.255.0\n", 3},
		{{"add", "-net", "10.0.0.0", "netmask", "0.255.255.255"}, "", "route: bogus netmask 0.255.255.255\n", 3},
		{{"add", "10.0.0.5", "netmask", "255.255.255.0"}, "",
		 "route: netmask ffffff00 doesn't make sense with host route\n", 3},
		{{"del", "-host", "10.0.0.0", "netmask", "255.255.255.255"}, "",
		 "route: netmask ffffffff doesn't make sense with host route\n", 3},
		// The host check comes first, then the shape, then the address.
		{{"add", "10.0.0.5", "netmask", "255.0.255.0"}, "",
		 "route: netmask ff00ff00 doesn't make sense with host route\n", 3},
		{{"add", "-net", "10.1.0.0", "netmask", "255.0.255.0"}, "", "route: bogus netmask 255.0.255.0\n", 3},

		{{"add", "-net", "10.0.0.0", "netmask", "255.255.255.255"},
		 "SIOCADDRT 10.0.0.0 mask 255.255.255.255 flags 0001\n", "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "255.254.0.0"}, "SIOCADDRT 10.0.0.0 mask 255.254.0.0 flags 0001\n",
		 "", 0},
		// A zero netmask is no netmask for the checks, and may be given again.
		{{"add", "10.0.0.5", "netmask", "0.0.0.0"}, "SIOCADDRT 10.0.0.5 mask 255.255.255.255 flags 0005\n", "", 0},
		{{"add", "10.0.0.5", "netmask", "default"}, "SIOCADDRT 10.0.0.5 mask 255.255.255.255 flags 0005\n", "", 0},
		{{"del", "10.0.0.5", "netmask", "default"}, "SIOCDELRT 10.0.0.5 mask 0.0.0.0 flags 0005\n", "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "0.0.0.0", "netmask", "255.0.0.0"},
		 "SIOCADDRT 10.0.0.0 mask 255.0.0.0 flags 0001\n", "", 0},
		{{"add", "-net", "10.0.0.0", "netmask", "255.0.0.0", "netmask", "255.0.0.0"}, "", usage, 1},
	};
	for (const Case &c : cases)
		check(c, run_route(c.words));
}

TEST(RouteWords, RefusedRequests)
{
	// Pairs one case with the errno that the recorder answers to every request of that run.
	struct Refused {
		int err;
		Case c;
	};
	const Refused cases[] = {
		{EEXIST, {{"add", "default", "gw", "10.0.0.1"}, "SIOCADDRT 0.0.0.0 gw 10.0.0.1 flags 0003\n",
			  "SIOCADDRT: File exists\n", 7}},
		{ESRCH, {{"del", "10.0.0.5"}, "SIOCDELRT 10.0.0.5 flags 0005\n", "SIOCDELRT: No such process\n", 7}},
		{EPERM, {{"add", "10.0.0.5", "dev", "eth0"}, "SIOCADDRT 10.0.0.5 mask 0:255.255.255.255 flags 0005 dev eth0\n",
			 "SIOCADDRT: Operation not permitted\n", 7}},
	};
	// The request line is still recorded, because it reached the hook before being refused. route
	// then prints the request name with the errno's text and exits 7.
	for (const Refused &r : cases)
		check(r.c, run_route(r.c.words, [err = r.err](const rtentry &) { return err; }));
}

// flush against listings of the test's own. The recorder plays the kernel:
// an accepted deletion takes the route's line out of the listing.
std::string hex(const char *dotted)
{
	char s[16];
	snprintf(s, sizeof s, "%08X", inet_addr(dotted));  // as the kernel prints it
	return s;
}

// Builds one tab-separated route line: interface, destination, gateway, flags, reference and use
// counts, metric, mask, MTU, window and IRTT.
std::string listed(const char *dev, const char *dst, const char *gw, unsigned flags, long metric, const char *mask)
{
	char s[160];
	snprintf(s, sizeof s, "%s\t%s\t%s\t%04X\t0\t0\t%ld\t%s\t0\t0\t0", dev, hex(dst).c_str(), hex(gw).c_str(), flags,
		 metric, hex(mask).c_str());
	// The line is padded with spaces to 127 characters plus the newline, so each route line is 128
	// bytes.
	return std::string(s) + std::string(127 - strlen(s), ' ') + "\n";
}

const std::string headings =
	"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT" + std::string(59, ' ') + "\n";

// A route listing on disk. A test sets the lines, write stores the headings and lines at path, and
// remove lets a recorder act as the kernel.
struct Listing {
	std::string path;
	std::vector<std::string> lines;
	// The whole file is rewritten each time, so the next reading by route sees exactly the current
	// lines.
	void write() const
	{
		FILE *f = fopen(path.c_str(), "w");
		fputs(headings.c_str(), f);
		for (const std::string &l : lines)
			fputs(l.c_str(), f);
		fclose(f);
	}
	// Takes out the line of the route the request names.
	void remove(const rtentry &rt)
	{
		// inet_ntoa returns one static buffer that each call overwrites, so the gateway and mask
		// are copied out before the destination is converted.
		auto in = [](const sockaddr &sa) { return reinterpret_cast<const sockaddr_in &>(sa).sin_addr; };
		char gw[16], mask[16];
		strcpy(gw, inet_ntoa(in(rt.rt_gateway)));
		strcpy(mask, inet_ntoa(in(rt.rt_genmask)));
		// Rebuilds the line the request came from. The request's metric is one above the listed
		// one (listed 5, sent 6), so one is taken off, and rt_dev gives the interface column.
		std::string line = listed(rt.rt_dev, inet_ntoa(in(rt.rt_dst)), gw, rt.rt_flags, rt.rt_metric - 1, mask);
		// Only the first equal line is removed, and the file is rewritten only then. A request
		// that matches no line leaves the listing as it was.
		for (auto it = lines.begin(); it != lines.end(); ++it)
			if (*it == line) {
				lines.erase(it);
				write();
				return;
			}
	}
};

std::string temp_path()
{
	char tmpl[] = "/tmp/marlet-route.XXXXXX";
	// mkstemp creates an empty file under a unique name. The descriptor is closed at once because
	// Listing::write opens the path again by name.
	int fd = mkstemp(tmpl);
	close(fd);
	return tmpl;
}

TEST(RouteFlush, DeletesOnlyRoutesThroughGateways)
{
	// Static so that the captureless lambda below can reach it. The verdict runs in the child, so
	// its removals change the child's copy and the file on disk, not this object.
	static Listing table;
	table.path = temp_path();
	table.lines = {
		listed("v0", "0.0.0.0", "10.0.0.2", 0x0003, 0, "0.0.0.0"),
		listed("v0", "10.0.0.0", "0.0.0.0", 0x0001, 0, "255.255.255.0"),
		listed("*", "10.5.0.0", "0.0.0.0", 0x0201, 0, "255.255.0.0"),
		listed("v0", "10.6.0.0", "10.0.0.2", 0x0203, 0, "255.255.0.0"),  // a reject route stays, gateway or not
		listed("v0", "10.8.0.0", "0.0.0.0", 0x0001, 0, "255.255.0.0"),
		listed("eth1", "10.9.0.0", "10.0.0.3", 0x0003, 5, "255.255.0.0"),
		listed("v0", "10.9.9.9", "10.0.0.2", 0x0007, 0, "255.255.255.255"),
		"v0\t0000000B\t02000\n",  // cut short
		"\n",
	};
	table.write();
	Outcome r = run_route({"flush"}, [](const rtentry &rt) { return table.remove(rt), 0; }, table.path.c_str());
	EXPECT_EQ(r.requests,
		  "SIOCDELRT 0.0.0.0 gw 10.0.0.2 mask 0.0.0.0 flags 0003 metric 1 dev v0\n"
		  "SIOCDELRT 10.9.0.0 gw 10.0.0.3 mask 255.255.0.0 flags 0003 metric 6 dev eth1\n"
		  "SIOCDELRT 10.9.9.9 gw 10.0.0.2 mask 255.255.255.255 flags 0007 metric 1 dev v0\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);

	// What is left holds no route through a gateway: nothing to do.
	table.lines = {listed("v0", "10.0.0.0", "0.0.0.0", 0x0001, 0, "255.255.255.0")};
	table.write();
	// Without an answer, any request would be accepted, yet none is expected.
	r = run_route({"flush"}, {}, table.path.c_str());
	EXPECT_EQ(r.requests, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	unlink(table.path.c_str());
}

// Many more routes than one reading holds, some of them refused: each is
// asked for exactly once, in the listing's order, and every refusal is told.
TEST(RouteFlush, RefusalsDoNotStopTheRest)
{
	static Listing table;
	table.path = temp_path();
	std::string expected, errors;
	// Builds 200 gateway routes 10.i.0.0/16. After every third one (i = 0, 3, …, 198) comes a
	// direct 10.i.1.0/24 route, 67 in all, for 267 lines of 128 bytes. Only the gateway routes
	// appear in expected.
	for (int i = 0; i < 200; i++) {
		std::string dst = "10." + std::to_string(i) + ".0.0";
		table.lines.push_back(listed("v0", dst.c_str(), "10.0.0.2", 0x0003, 0, "255.255.0.0"));
		if (i % 3 == 0)
			table.lines.push_back(listed("v0", ("10." + std::to_string(i) + ".1.0").c_str(), "0.0.0.0", 0x0001, 0,
						     "255.255.255.0"));
		expected += "SIOCDELRT " + dst + " gw 10.0.0.2 mask 255.255.0.0 flags 0003 metric 1 dev v0\n";
		// Refusals fall at i = 0, 7, …, 196: 29 lines of "Operation not permitted", in the same
		// order as the requests.
		if (i % 7 == 0)
			errors += "SIOCDELRT: Operation not permitted\n";
	}
	table.write();
	Outcome r = run_route(
		{"flush"},
		[](const rtentry &rt) {
			uint32_t dst = ntohl(reinterpret_cast<const sockaddr_in &>(rt.rt_dst).sin_addr.s_addr);
			if ((dst >> 16 & 0xff) % 7 == 0)
				return EPERM;
			// Refused routes stay in the file, yet the expected lines name each of them once, so
			// later readings must not ask for them again.
			table.remove(rt);
			return 0;
		},
		table.path.c_str());
	EXPECT_EQ(r.requests, expected);
	EXPECT_EQ(r.err, errors);
	// A single refusal is enough for status 7, even though every other route was deleted.
	EXPECT_EQ(r.status, 7);
	unlink(table.path.c_str());
}

TEST(RouteFlush, UnreadableListing)
{
	// The path lies under a missing directory, so the listing cannot be opened. Nothing is
	// requested, and the error is the path followed by the errno's text, with status 7.
	Outcome r = run_route({"flush"}, {}, "/nonexistent/route");
	EXPECT_EQ(r.requests, "");
	EXPECT_EQ(r.err, "/nonexistent/route: No such file or directory\n");
	EXPECT_EQ(r.status, 7);
}

}  // namespace

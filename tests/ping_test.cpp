// ping in a network namespace of its own: against the kernel's answers on
// loopback, and against a responder that answers with crafted datagrams
// what the kernel never sends.
#include "harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace harness;

namespace {

const std::string ping_usage = usage(
	"ping [OPTION]... host\n\nSend ICMP ECHO_REQUEST packets to network hosts.\n\n"
	"Options:\n\t-c COUNT\tSend only COUNT pings.\n"
	"\t-s SIZE\t\tSend SIZE data bytes in packets (default=56).\n"
	"\t-q\t\tQuiet mode, only displays output at start\n\t\t\tand when finished.\n");

// Times vary from run to run: each shows as T.
std::string masked(const std::string &out)
{
	static const std::regex time(R"(time=\d+\.\d ms)"), summary(R"(= \d+\.\d/\d+\.\d/\d+\.\d ms)");
	return std::regex_replace(std::regex_replace(out, time, "time=T ms"), summary, "= T/T/T ms");
}

struct Case {
	const char *what;
	std::vector<std::string> args;
	std::string out;  // times masked
	std::string err;
	int status;
};

void expect_run(const Case &c, const Result &r)
{
	EXPECT_FALSE(r.timed_out) << c.what;
	EXPECT_EQ(masked(r.out), c.out) << c.what;
	EXPECT_EQ(r.err, c.err) << c.what;
	EXPECT_EQ(r.status, c.status) << c.what;
}

// The raw socket of the program under test passes through the emulator or not.
#define SKIP_UNLESS_RAW(ns)                                                                              \
	SKIP_UNLESS_NETNS(ns);                                                                           \
	if (geteuid() != 0)                                                                              \
		GTEST_SKIP() << "needs root to open raw sockets";                                         \
	if (emulated() && run_applet("ping", {"-c", "1", "127.0.0.1"}).status != 0)                      \
	GTEST_SKIP() << "the emulator passes no echo request through a raw socket"

// Words that end before any socket is opened.
TEST(Ping, UsageAndRefusedSizes)
{
	const Case cases[] = {
		{"no arguments", {}, "", ping_usage, 1},
		{"no host", {"-q"}, "", ping_usage, 1},
		{"-c without its value", {"-c"}, "", ping_usage, 1},
		{"-s without its value", {"-q", "-s"}, "", ping_usage, 1},
		{"an unknown option", {"-x", "127.0.0.1"}, "", ping_usage, 1},
		{"a bare -", {"-", "127.0.0.1"}, "", ping_usage, 1},
		{"-c5 takes the host as its value", {"-c5", "127.0.0.1"}, "", ping_usage, 1},
		{"a size too large for a datagram", {"-s", "65508", "127.0.0.1"}, "",
		 "ping: data size 65508 is not in 0..65507\n", 1},
		{"a negative size", {"-s", "-1", "127.0.0.1"}, "", "ping: data size -1 is not in 0..65507\n", 1},
		{"a size beyond any int", {"-s", "99999999999999999999", "127.0.0.1"}, "",
		 "ping: data size 99999999999999999999 is not in 0..65507\n", 1},
		// 2^32 + 56: beyond int, never read as 56.
		{"a size that wraps to the default in 64 bits", {"-s", "4294967352", "127.0.0.1"}, "",
		 "ping: data size 4294967352 is not in 0..65507\n", 1},
		// An IPv6 packet carries 20 bytes more: no IPv4 header in it.
		{"a size too large for an IPv6 packet", {"-s", "65528", "::1"}, "",
		 "ping: data size 65528 is not in 0..65527\n", 1},
		{"a negative size for an IPv6 address", {"-q", "-s", "-1", "-c", "1", "fe80::1%lo"}, "",
		 "ping: data size -1 is not in 0..65527\n", 1},
		// The size is checked before any name is looked up.
		{"a name takes IPv4's sizes", {"-s", "65508", "localhost"}, "", "ping: data size 65508 is not in 0..65507\n",
		 1},
	};
	for (const Case &c : cases)
		expect_run(c, run_applet("ping", c.args));
}

TEST(Ping, WithoutPrivilegeTheSocketIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run as another user";
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	// The socket comes before the host is looked up.
	for (const char *host : {"127.0.0.1", "no-such-host.invalid", "::1", "fe80::1%no-such-interface"}) {
		Result r = run_applet_as(65534, 65534, "ping", {host});
		EXPECT_EQ(r.out, "") << host;
		EXPECT_EQ(r.err, "ping: permission denied. (are you root?)\n") << host;
		EXPECT_EQ(r.status, 1) << host;
	}
}

TEST(Ping, KernelAnswers)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	const std::string stats = "\n--- 127.0.0.1 ping statistics ---\n";
	const Case cases[] = {
		{"two requests", {"-c", "2", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
		 "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
		 "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=T ms\n" +
			 stats +
			 "2 packets transmitted, 2 packets received, 0% packet loss\n"
			 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"-count is -c, through a name", {"-count", "1", "localhost"},
		 "PING localhost (127.0.0.1): 56 data bytes\n"
		 "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
		 "\n--- localhost ping statistics ---\n"
		 "1 packets transmitted, 1 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"quiet", {"-q", "-c", "2", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n" + stats +
			 "2 packets transmitted, 2 packets received, 0% packet loss\n"
			 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"no data", {"-s", "0", "-c", "1", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 0 data bytes\n"
		 "8 bytes from 127.0.0.1: icmp_seq=0 ttl=64\n" +
			 stats + "1 packets transmitted, 1 packets received, 0% packet loss\n",
		 "", 0},
		{"no room for the send time", {"-c", "1", "-s", "7", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 7 data bytes\n"
		 "15 bytes from 127.0.0.1: icmp_seq=0 ttl=64\n" +
			 stats + "1 packets transmitted, 1 packets received, 0% packet loss\n",
		 "", 0},
		{"just the send time", {"-c", "1", "-s", "8", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 8 data bytes\n"
		 "16 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n" +
			 stats +
			 "1 packets transmitted, 1 packets received, 0% packet loss\n"
			 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"the default size given", {"-c", "1", "-s", "56", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
		 "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n" +
			 stats +
			 "1 packets transmitted, 1 packets received, 0% packet loss\n"
			 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"the largest datagram", {"-c", "1", "-s", "65507", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 65507 data bytes\n"
		 "65515 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n" +
			 stats +
			 "1 packets transmitted, 1 packets received, 0% packet loss\n"
			 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"an unknown host", {"no-such-host.invalid"}, "", "ping: unknown host no-such-host.invalid\n", 1},
		{"no route to the host", {"-c", "1", "10.9.9.9"}, "PING 10.9.9.9 (10.9.9.9): 56 data bytes\n",
		 "ping: sendto: Network is unreachable\n", 1},
		// Over IPv6 the address is shown as typed, the time to live is
		// the reply's hop limit.
		{"two requests over IPv6", {"-c", "2", "::1"},
		 "PING ::1 (::1): 56 data bytes\n"
		 "64 bytes from ::1: icmp_seq=0 ttl=64 time=T ms\n"
		 "64 bytes from ::1: icmp_seq=1 ttl=64 time=T ms\n"
		 "\n--- ::1 ping statistics ---\n"
		 "2 packets transmitted, 2 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"IPv6 in its long form, quiet", {"-q", "-c", "1", "0:0:0:0:0:0:0:1"},
		 "PING 0:0:0:0:0:0:0:1 (::1): 56 data bytes\n"
		 "\n--- 0:0:0:0:0:0:0:1 ping statistics ---\n"
		 "1 packets transmitted, 1 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"no data over IPv6", {"-s", "0", "-c", "1", "::1"},
		 "PING ::1 (::1): 0 data bytes\n"
		 "8 bytes from ::1: icmp_seq=0 ttl=64\n"
		 "\n--- ::1 ping statistics ---\n"
		 "1 packets transmitted, 1 packets received, 0% packet loss\n",
		 "", 0},
		{"the largest IPv6 packet", {"-c", "1", "-s", "65527", "::1"},
		 "PING ::1 (::1): 65527 data bytes\n"
		 "65535 bytes from ::1: icmp_seq=0 ttl=64 time=T ms\n"
		 "\n--- ::1 ping statistics ---\n"
		 "1 packets transmitted, 1 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
		{"no route to the IPv6 host", {"-c", "1", "2001:db8::9"}, "PING 2001:db8::9 (2001:db8::9): 56 data bytes\n",
		 "ping: sendto: Network is unreachable\n", 1},
		{"an unknown zone", {"-c", "1", "fe80::1%no-such-interface"}, "",
		 "ping: unknown interface no-such-interface in fe80::1%no-such-interface\n", 1},
	};
	for (const Case &c : cases)
		expect_run(c, run_applet("ping", c.args));
}

// A broadcast address is probed like any other (the socket may broadcast);
// where the kernel is set to answer broadcasts, the replies come back from
// its own address.
TEST(Ping, BroadcastAddress)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	ASSERT_EQ(shell("sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0").status, 0);
	const Case c = {"loopback's broadcast address", {"-c", "2", "127.255.255.255"},
			"PING 127.255.255.255 (127.255.255.255): 56 data bytes\n"
			"64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
			"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=T ms\n"
			"\n--- 127.255.255.255 ping statistics ---\n"
			"2 packets transmitted, 2 packets received, 0% packet loss\n"
			"round-trip min/avg/max = T/T/T ms\n",
			"", 0};
	expect_run(c, run_applet("ping", c.args));
}

// The name shown is the canonical one, cut to 63 characters; the hosts
// file that gives it is seen only in a mount namespace of the test's own.
TEST(Ping, LongCanonicalNamesAreCut)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	MountNamespace mounts;
	SKIP_UNLESS_MOUNTNS(mounts);
	const std::string name = std::string(60, 'a') + ".example.lan";  // 72 characters
	ASSERT_TRUE(mounts.show("127.0.0.1 " + name + " short\n", "/etc/hosts"));
	const std::string shown = name.substr(0, 63);
	Case c{"a 72-character name", {"-q", "-c", "1", "short"},
	       "PING " + shown + " (127.0.0.1): 56 data bytes\n"
	       "\n--- " + shown + " ping statistics ---\n"
	       "1 packets transmitted, 1 packets received, 0% packet loss\n"
	       "round-trip min/avg/max = T/T/T ms\n",
	       "", 0};
	expect_run(c, run_applet("ping", c.args));
}

// A kernel without IPv6 refuses the second raw socket, as strace makes it:
// an error for an IPv6 host only.
TEST(Ping, AKernelWithoutIpv6)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	SKIP_IF_EMULATED("strace would refuse the emulator's sockets, not the program's");
	const Case cases[] = {
		{"an IPv6 host", {"-c", "1", "::1"}, "", "ping: creating a raw socket: Address family not supported by protocol\n",
		 1},
		{"an IPv4 host", {"-c", "1", "127.0.0.1"},
		 "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
		 "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
		 "\n--- 127.0.0.1 ping statistics ---\n"
		 "1 packets transmitted, 1 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = T/T/T ms\n",
		 "", 0},
	};
	for (const Case &c : cases)
		expect_run(c, run_applet_without_ipv6("ping", c.args, 2));
}

// Names from a hosts file of the test's own, seen only in a mount
// namespace: over IPv6 the name is shown as typed.
TEST(Ping, NamesFromAHostsFile)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	MountNamespace mounts;
	SKIP_UNLESS_MOUNTNS(mounts);
	ASSERT_TRUE(mounts.show("::1 six.rescue.test six\n127.0.0.1 both.rescue.test\n::1 both.rescue.test\n",
				"/etc/hosts"));
	auto one = [](const std::string &shown, const std::string &address) {
		return "PING " + shown + " (" + address + "): 56 data bytes\n64 bytes from " + address +
		       ": icmp_seq=0 ttl=64 time=T ms\n\n--- " + shown +
		       " ping statistics ---\n1 packets transmitted, 1 packets received, 0% packet loss\n"
		       "round-trip min/avg/max = T/T/T ms\n";
	};
	const Case cases[] = {
		{"an IPv6 address only", {"-c", "1", "six.rescue.test"}, one("six.rescue.test", "::1"), "", 0},
		{"an alias of an IPv6 address", {"-c", "1", "six"}, one("six", "::1"), "", 0},
		// No address of its own but loopback: IPv4 first.
		{"both families", {"-c", "1", "both.rescue.test"}, one("both.rescue.test", "127.0.0.1"), "", 0},
	};
	for (const Case &c : cases)
		expect_run(c, run_applet("ping", c.args));
}

// Neighbours on a link of IPv6 only: a bridge here, fe80::1, with a
// namespace on each of two ports, fe80::11 and fe80::12, and 2001:db8:6::11
// on the first; no duplicate address detection to wait for. Another link,
// d6, has a link-local route that comes before the bridge's: a request
// to a link-local address goes out on its zone's link only.
TEST(Ping, NeighboursOverIpv6)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	MountNamespace mounts;
	SKIP_UNLESS_MOUNTNS(mounts);
	Beside neighbours[2];
	Result other = shell("ip link add d6 type veth peer name d6p && ip link set d6 addrgenmode none"
			     " && ip link set d6p addrgenmode none && ip link set d6p up && ip link set d6 up"
			     " && ip -6 route add fe80::/64 dev d6 metric 1");
	ASSERT_EQ(other.status, 0) << other.err;
	Result bridge = shell("ip link add br6 type bridge mcast_snooping 0 && ip link set br6 addrgenmode none"
			      " && ip addr add fe80::1/64 dev br6 nodad && ip addr add 2001:db8:6::1/64 dev br6 nodad"
			      " && ip link set br6 up");
	ASSERT_EQ(bridge.status, 0) << bridge.err;
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(neighbours[i].why_not(), "");
		const std::string n = std::to_string(i + 1);
		Result port = shell("ip link add nb" + n + "h type veth peer name nb" + n + " netns " + neighbours[i].pid() +
				    " && ip link set nb" + n + "h addrgenmode none && ip link set nb" + n + "h master br6 up");
		ASSERT_EQ(port.status, 0) << port.err;
		Result there = neighbours[i].run("ip link set nb" + n + " addrgenmode none && ip addr add fe80::1" + n +
						 "/64 dev nb" + n + " nodad && ip addr add 2001:db8:6::1" + n +
						 "/64 dev nb" + n + " nodad && ip link set nb" + n + " up");
		ASSERT_EQ(there.status, 0) << there.err;
	}
	const std::string index = std::to_string(if_nametoindex("br6"));
	// This side has IPv6 addresses and no IPv4 one but loopback's: a name
	// of both families is reached over IPv6.
	ASSERT_TRUE(mounts.show("10.6.0.11 both.rescue.test\n2001:db8:6::11 both.rescue.test\n", "/etc/hosts"));
	auto lines = [](const std::string &word, const std::string &address, int count, const std::string &size = "56") {
		std::string out = "PING " + word + " (" + address + "): " + size + " data bytes\n";
		for (int i = 0; i < count; i++)
			out += std::to_string(std::stoi(size) + 8) + " bytes from " + address + ": icmp_seq=" + std::to_string(i) +
			       " ttl=64 time=T ms\n";
		return out + "\n--- " + word + " ping statistics ---\n" + std::to_string(count) + " packets transmitted, " +
		       std::to_string(count) + " packets received, 0% packet loss\nround-trip min/avg/max = T/T/T ms\n";
	};
	const Case cases[] = {
		{"a link-local address with its zone", {"-c", "2", "fe80::11%br6"}, lines("fe80::11%br6", "fe80::11", 2), "", 0},
		{"the zone as the interface's number", {"-c", "1", "fe80::12%" + index},
		 lines("fe80::12%" + index, "fe80::12", 1), "", 0},
		{"a global address", {"-c", "1", "2001:db8:6::12"}, lines("2001:db8:6::12", "2001:db8:6::12", 1), "", 0},
		{"a name of both families", {"-c", "1", "both.rescue.test"},
		 lines("both.rescue.test", "2001:db8:6::11", 1), "", 0},
		// The link's MTU is 1500: request and reply go in fragments.
		{"requests in fragments", {"-c", "1", "-s", "4000", "fe80::11%br6"},
		 lines("fe80::11%br6", "fe80::11", 1, "4000"), "", 0},
	};
	for (const Case &c : cases)
		expect_run(c, run_applet("ping", c.args));

	// Every neighbour answers a multicast request, and so does this side:
	// the first answer to each request counts, the others are duplicates.
	// They come in any order; the count ends the run at the first answer
	// to the second request.
	Result r = run_applet("ping", {"-c", "2", "ff02::1%br6"});
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	std::istringstream out(masked(r.out));
	std::vector<std::string> got;
	for (std::string line; std::getline(out, line);)
		got.push_back(line);
	ASSERT_EQ(got.size(), 9u) << r.out;
	EXPECT_EQ(got[0], "PING ff02::1%br6 (ff02::1): 56 data bytes");
	std::set<std::string> first;
	for (int i = 1; i <= 3; i++) {
		std::string line = got[i];
		const std::string dup = " (DUP!)";
		bool duplicate = line.size() > dup.size() && line.compare(line.size() - dup.size(), dup.size(), dup) == 0;
		EXPECT_EQ(duplicate, i > 1) << line;
		first.insert(duplicate ? line.substr(0, line.size() - dup.size()) : line);
	}
	EXPECT_EQ(first, (std::set<std::string>{"64 bytes from fe80::1: icmp_seq=0 ttl=64 time=T ms",
						"64 bytes from fe80::11: icmp_seq=0 ttl=64 time=T ms",
						"64 bytes from fe80::12: icmp_seq=0 ttl=64 time=T ms"}));
	EXPECT_TRUE(std::regex_match(got[4], std::regex(R"(64 bytes from fe80::1[12]?: icmp_seq=1 ttl=64 time=T ms)")))
		<< got[4];
	EXPECT_EQ(got[5], "");
	EXPECT_EQ(got[6], "--- ff02::1%br6 ping statistics ---");
	EXPECT_EQ(got[7], "2 packets transmitted, 2 packets received, 2 duplicates, 0% packet loss");
	EXPECT_EQ(got[8], "round-trip min/avg/max = T/T/T ms");
}

// Echo requests the kernel of the calling thread's namespace has received.
long echo_requests_in() { return icmp_counter("InEchos"); }

// SIGINT once the kernel has answered the given number of requests and
// ping has had the time to read the last answer; an unlimited run ends
// there with its statistics. SIGKILL shows what had been written.
TEST(Ping, InterruptEndsTheRunWithStatistics)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	struct Interrupted {
		Case c;
		long requests;
		int settle_ms;
		int signo = SIGINT;
	};
	const std::string two =
		"PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
		"64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
		"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=T ms\n"
		"\n--- 127.0.0.1 ping statistics ---\n"
		"2 packets transmitted, 2 packets received, 0% packet loss\n"
		"round-trip min/avg/max = T/T/T ms\n";
	const Interrupted cases[] = {
		{{"no count", {"127.0.0.1"}, two, "", 0}, 2, 300},
		{{"a count of 0", {"-c", "0", "127.0.0.1"}, two, "", 0}, 2, 300},
		{{"words after the host are ignored", {"127.0.0.1", "-c", "1"}, two, "", 0}, 2, 300},
		// 2^32 - 1 is no -1 (one request, then the final wait): a count
		// beyond int is the most there is.
		{{"a count beyond int", {"-c", "4294967295", "127.0.0.1"}, two, "", 0}, 2, 300},
		// One request, then the final wait, which replies do not cut short.
		{{"a negative count", {"-c", "-1", "127.0.0.1"},
		  "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
		  "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
		  "\n--- 127.0.0.1 ping statistics ---\n"
		  "1 packets transmitted, 1 packets received, 0% packet loss\n"
		  "round-trip min/avg/max = T/T/T ms\n",
		  "", 0},
		 1, 2500},
		// Lines reach the pipe as they come, not only at the end.
		{{"killed", {"127.0.0.1"},
		  "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
		  "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=T ms\n"
		  "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=T ms\n",
		  "", -SIGKILL},
		 2, 300, SIGKILL},
	};
	for (const Interrupted &c : cases) {
		long before = echo_requests_in();
		std::atomic<pid_t> pid{0};
		std::thread interrupter([&] {
			for (int i = 0; i < 1000 && (pid == 0 || echo_requests_in() < before + c.requests); i++)
				usleep(10000);
			usleep(c.settle_ms * 1000);
			if (pid > 0)
				kill(pid, c.signo);
		});
		Options opt;
		opt.pid = &pid;
		Result r = run_applet("ping", c.c.args, opt);
		interrupter.join();
		expect_run(c.c, r);
	}
}

// Answers ping's echo requests in place of the kernel, which the namespace
// tells to ignore them: for each request (its ICMP message) the script
// gives the datagrams to send back, IP header included.
class Responder {
public:
	using Script = std::function<std::vector<std::string>(const std::string &request)>;

	// Over IPv6 requests come without their header, from a raw ICMPv6
	// socket, and the answers go out whole through an IPPROTO_RAW one.
	explicit Responder(Script script, int family = AF_INET) : family_(family)
	{
		int on = 1;
		if (family == AF_INET6) {
			fd_ = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
			out_ = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
		} else {
			fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
			if (fd_ >= 0 && setsockopt(fd_, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0)
				out_ = dup(fd_);
		}
		if (fd_ < 0 || out_ < 0)
			return;
		thread_ = std::thread([this, script] { serve(script); });
	}

	~Responder()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
		for (int fd : {fd_, out_})
			if (fd >= 0)
				close(fd);
	}

	bool ready() const { return thread_.joinable(); }

private:
	void serve(const Script &script)
	{
		std::set<std::string> answered;  // identifier and sequence number
		char buf[70000];
		const bool ipv6 = family_ == AF_INET6;
		while (!stop_) {
			pollfd p{fd_, POLLIN, 0};
			if (poll(&p, 1, 50) <= 0)
				continue;
			ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
			if (n < (ipv6 ? 8 : 20))
				continue;
			size_t header = ipv6 ? 0 : (buf[0] & 0x0F) * 4;
			if (size_t(n) < header + 8 || (unsigned char)buf[header] != (ipv6 ? 128 : 8))
				continue;
			std::string request(buf + header, n - header);
			if (!answered.insert(request.substr(4, 4)).second)
				continue;  // a request the script itself sent
			sockaddr_in to{};
			to.sin_family = AF_INET;
			to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			sockaddr_in6 to6{};
			to6.sin6_family = AF_INET6;
			to6.sin6_addr = in6addr_loopback;
			for (const std::string &d : script(request))
				sendto(out_, d.data(), d.size(), 0,
				       ipv6 ? reinterpret_cast<sockaddr *>(&to6) : reinterpret_cast<sockaddr *>(&to),
				       ipv6 ? sizeof to6 : sizeof to);
		}
	}

	int family_;
	int fd_ = -1, out_ = -1;
	std::atomic<bool> stop_{false};
	std::thread thread_;
};

// A datagram made from a request: the request echoed with the type and
// identifier changed, cut or padded to icmp_length bytes, behind an IP
// header of ihl words (options as NOP bytes) with the given time to live.
struct Craft {
	int type = 0;
	int id_change = 0;
	int icmp_length = -1;  // -1: as long as the request
	int ihl = 5;
	int ttl = 33;
	int ihl_field = 0;  // else the header length field says this, not ihl
	int stamp_change = 0;  // seconds added to the send time
	bool damaged = false;  // one bit flipped after the checksum
};

// The Internet checksum of the ICMP message, stored in it.
void put_checksum(std::string &icmp)
{
	icmp[2] = icmp[3] = 0;
	uint32_t sum = 0;
	for (size_t i = 0; i < icmp.size(); i += 2)
		sum += (unsigned char)icmp[i] << 8 | (i + 1 < icmp.size() ? (unsigned char)icmp[i + 1] : 0);
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	icmp[2] = char(~sum >> 8);
	icmp[3] = char(~sum);
}

std::string craft(const std::string &request, const Craft &c)
{
	std::string icmp = request;
	icmp[0] = char(c.type);
	unsigned id = ((unsigned char)icmp[4] << 8 | (unsigned char)icmp[5]) + c.id_change;
	icmp[4] = char(id >> 8);
	icmp[5] = char(id);
	if (c.stamp_change && icmp.size() >= 12) {
		uint32_t sec = ((unsigned char)icmp[8] << 24 | (unsigned char)icmp[9] << 16 |
				(unsigned char)icmp[10] << 8 | (unsigned char)icmp[11]) + c.stamp_change;
		for (int i = 0; i < 4; i++)
			icmp[8 + i] = char(sec >> (24 - 8 * i));
	}
	if (c.icmp_length >= 0)
		icmp.resize(c.icmp_length);
	put_checksum(icmp);
	icmp.back() ^= c.damaged ? 0x10 : 0;
	std::string ip(c.ihl * 4, '\1');
	const unsigned char fixed[20] = {0x40, 0, 0, 0, 0, 0, 0, 0, 0, IPPROTO_ICMP, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
	ip.replace(0, 20, reinterpret_cast<const char *>(fixed), 20);
	ip[0] = char(0x40 | (c.ihl_field ? c.ihl_field : c.ihl));
	ip[8] = char(c.ttl);
	return ip + icmp;
}

// An error about a request, as a router sends it: nothing in its unused
// field, then the request's IP header and its first 8 bytes, the
// identifier there changed by id_change, the destination there to.
std::string error_quoting(const std::string &request, int type, int id_change = 0, uint32_t to = INADDR_LOOPBACK)
{
	std::string quoted = craft(request, {.type = 8, .id_change = id_change}).substr(0, 28);
	for (int i = 0; i < 4; i++)
		quoted[16 + i] = char(to >> (24 - 8 * i));
	return craft(std::string(8, '\0') + quoted, {.type = type});
}

// An ICMPv6 message made from a request, sent from ::1 to ::1 with the
// given hop limit: the request echoed with the type and identifier
// changed, cut or padded to icmp_length bytes, its checksum over the
// addresses too (or one bit flipped after it).
struct Craft6 {
	int type = 129;
	int id_change = 0;
	int icmp_length = -1;  // -1: as long as the request
	int hop_limit = 33;
	bool damaged = false;
};

std::string craft6(const std::string &request, const Craft6 &c)
{
	std::string icmp = request;
	icmp[0] = char(c.type);
	unsigned id = ((unsigned char)icmp[4] << 8 | (unsigned char)icmp[5]) + c.id_change;
	icmp[4] = char(id >> 8);
	icmp[5] = char(id);
	if (c.icmp_length >= 0)
		icmp.resize(c.icmp_length);
	std::string ip(40, '\0');
	ip[0] = 0x60;
	ip[4] = char(icmp.size() >> 8);
	ip[5] = char(icmp.size());
	ip[6] = char(IPPROTO_ICMPV6);
	ip[7] = char(c.hop_limit);
	ip[23] = ip[39] = 1;  // from ::1 to ::1
	// The sum covers the message and a pseudo-header of the addresses,
	// the length and the protocol; word by word, in any order.
	std::string summed = icmp + std::string(icmp.size() % 2, '\0') + ip.substr(8, 32) +
			     std::string{0, 0, char(icmp.size() >> 8), char(icmp.size()), 0, 0, 0, char(IPPROTO_ICMPV6)};
	put_checksum(summed);
	icmp.replace(0, 4, summed, 0, 4);
	icmp.back() ^= c.damaged ? 0x10 : 0;
	return ip + icmp;
}

// An error about a request, as a router sends it: nothing in its unused
// field, then the request's IPv6 header and the request itself, the
// identifier there changed by id_change, the destination there to.
std::string error6_quoting(const std::string &request, int type, int id_change = 0, const char *to = "::1")
{
	std::string quoted = craft6(request, {.type = 128, .id_change = id_change});
	inet_pton(AF_INET6, to, &quoted[24]);
	return craft6(std::string(8, '\0') + quoted, {.type = type});
}

// A run of ping against the responder: the command and what it shows, and
// the responder's answers to each request.
struct Crafted {
	Case c;
	Responder::Script script;
	bool times_shown = false;  // the times compared as they are, not masked
};

const std::string head = "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n";
const std::string reply = "64 bytes from 127.0.0.1: icmp_seq=0 ttl=33 time=T ms\n";
const std::string stats = "\n--- 127.0.0.1 ping statistics ---\n";
const std::string one = stats +
			"1 packets transmitted, 1 packets received, 0% packet loss\n"
			"round-trip min/avg/max = T/T/T ms\n";

// Each run in a namespace where the kernel leaves echo requests to the
// responder.
void expect_crafted(const std::vector<Crafted> &cases, int family = AF_INET)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	ASSERT_EQ(shell("echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all && echo 1 >/proc/sys/net/ipv6/icmp/echo_ignore_all")
			  .status,
		  0);
	for (const Crafted &c : cases) {
		Responder responder(c.script, family);
		ASSERT_TRUE(responder.ready()) << strerror(errno);
		Result r = run_applet("ping", c.c.args);
		Case expected = c.c;
		if (c.times_shown) {
			EXPECT_EQ(r.out, c.c.out) << c.c.what;
			expected.out = masked(c.c.out);
		}
		expect_run(expected, r);
	}
}

// Each reply comes twice. A duplicate before the count is in is shown and
// counted; the counted replies end the run at once, so the duplicate behind
// the last one is never read (a run that went on to the final wait would
// show it).
TEST(Ping, TheCountedRepliesEndTheRun)
{
	const auto reply_twice = [](const std::string &req) { return std::vector{craft(req, {}), craft(req, {})}; };
	expect_crafted({
		{{"one", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0}, reply_twice},
		{{"two", {"-c", "2", "127.0.0.1"},
		  head + reply + "64 bytes from 127.0.0.1: icmp_seq=0 ttl=33 time=T ms (DUP!)\n" +
			  "64 bytes from 127.0.0.1: icmp_seq=1 ttl=33 time=T ms\n" + stats +
			  "2 packets transmitted, 2 packets received, 1 duplicates, 0% packet loss\n"
			  "round-trip min/avg/max = T/T/T ms\n",
		  "", 0},
		 reply_twice},
	});
}

TEST(Ping, CraftedAnswers)
{
	// Each dropped datagram comes before a reply that ends the run: had it
	// been taken, its line would show first.
	auto before_reply = [](Craft dropped) {
		return [dropped](const std::string &req) { return std::vector{craft(req, dropped), craft(req, {})}; };
	};
	auto error_before_reply = [](int type, int id_change, uint32_t to = INADDR_LOOPBACK) {
		return [type, id_change, to](const std::string &req) {
			return std::vector{error_quoting(req, type, id_change, to), craft(req, {})};
		};
	};
	expect_crafted({
		{{"a crafted reply", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 [](const std::string &req) { return std::vector{craft(req, {})}; }},
		{{"another identifier", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0}, before_reply({.id_change = 1})},
		{{"the data size + 7 in all", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 before_reply({.icmp_length = 43})},
		{{"the data size + 8 in all", {"-c", "1", "127.0.0.1"},
		  head + "44 bytes from 127.0.0.1: icmp_seq=0 ttl=33 time=T ms\n" + one, "", 0},
		 [](const std::string &req) { return std::vector{craft(req, {.icmp_length = 44})}; }},
		{{"IP options before the reply", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 [](const std::string &req) { return std::vector{craft(req, {.ihl = 15})}; }},
		{{"IP options, then no room for the send time", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 before_reply({.icmp_length = 12, .ihl = 15})},
		{{"an error quoting the request", {"-c", "1", "127.0.0.1"}, head + reply + one,
		  "ping: Warning: Got ICMP 3 (Destination Unreachable)\n", 0},
		 error_before_reply(3, 0)},
		{{"an error, quiet", {"-q", "-c", "1", "127.0.0.1"}, head + one,
		  "ping: Warning: Got ICMP 11 (Time Exceeded)\n", 0},
		 error_before_reply(11, 0)},
		{{"an error quoting another identifier", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 error_before_reply(3, 1)},
		{{"an error quoting a request to another host", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 error_before_reply(3, 0, 0x0A090909)},
		// Its time to live would tell it from the reply after it.
		{{"a damaged reply", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 before_reply({.ttl = 99, .damaged = true})},
		{{"a damaged error", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 [](const std::string &req) {
			 std::string damaged = error_quoting(req, 3);
			 damaged.back() ^= 0x10;
			 return std::vector{damaged, craft(req, {})};
		 }},
		{{"a reply from the future", {"-c", "1", "127.0.0.1"},
		  head + "64 bytes from 127.0.0.1: icmp_seq=0 ttl=33 time=0.0 ms\n" + stats +
			  "1 packets transmitted, 1 packets received, 0% packet loss\n"
			  "round-trip min/avg/max = 0.0/0.0/0.0 ms\n",
		  "", 0},
		 [](const std::string &req) { return std::vector{craft(req, {.stamp_change = 1000})}; }, true},
		// Where an echo message has its identifier, an error has nothing
		// that names the request.
		{{"an error with the identifier in its unused field", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 before_reply({.type = 3})},
		{{"an error of no known type", {"-c", "1", "127.0.0.1"}, head + reply + one,
		  "ping: Warning: Got ICMP 42 (unknown ICMP type)\n", 0},
		 before_reply({.type = 42})},
		{{"an error with another identifier", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 before_reply({.type = 3, .id_change = 1})},
		// The length field says 60 bytes of header, where the reply starts
		// after 20 (the kernel takes its first byte as the end of options):
		// what lies 60 bytes in is no reply.
		{{"a header length field that lies", {"-c", "1", "127.0.0.1"}, head + reply + one, "", 0},
		 before_reply({.ihl_field = 15})},
		// Each reply is followed by a flood of other ICMP traffic: replies,
		// errors and messages of other kinds, all with other identifiers.
		{{"flooded with foreign traffic", {"-c", "3", "127.0.0.1"},
		  head + reply + "64 bytes from 127.0.0.1: icmp_seq=1 ttl=33 time=T ms\n" +
			  "64 bytes from 127.0.0.1: icmp_seq=2 ttl=33 time=T ms\n" + stats +
			  "3 packets transmitted, 3 packets received, 0% packet loss\n"
			  "round-trip min/avg/max = T/T/T ms\n",
		  "", 0},
		 [](const std::string &req) {
			 std::vector<std::string> out{craft(req, {})};
			 static constexpr int types[] = {0, 3, 13, 42};
			 for (int i = 1; i <= 100; i++)
				 out.push_back(craft(req, {.type = types[i % 4], .id_change = i}));
			 return out;
		 }},
		// The statistics come after the final wait of 10 seconds.
		{{"no answer", {"-c", "1", "127.0.0.1"},
		  head + stats + "1 packets transmitted, 0 packets received, 100% packet loss\n", "", 1},
		 [](const std::string &) { return std::vector<std::string>{}; }},
	});
}

TEST(Ping, CraftedAnswersOverIpv6)
{
	const std::string head = "PING ::1 (::1): 56 data bytes\n";
	const std::string reply = "64 bytes from ::1: icmp_seq=0 ttl=33 time=T ms\n";
	const std::string stats = "\n--- ::1 ping statistics ---\n";
	const std::string one = stats +
				"1 packets transmitted, 1 packets received, 0% packet loss\n"
				"round-trip min/avg/max = T/T/T ms\n";
	auto before_reply = [](Craft6 dropped) {
		return [dropped](const std::string &req) { return std::vector{craft6(req, dropped), craft6(req, {})}; };
	};
	auto error_before_reply = [](int type, int id_change, const char *to = "::1") {
		return [type, id_change, to](const std::string &req) {
			return std::vector{error6_quoting(req, type, id_change, to), craft6(req, {})};
		};
	};
	expect_crafted(
		{
			{{"a crafted reply, its hop limit shown", {"-c", "1", "::1"}, head + reply + one, "", 0},
			 [](const std::string &req) { return std::vector{craft6(req, {})}; }},
			{{"another identifier", {"-c", "1", "::1"}, head + reply + one, "", 0}, before_reply({.id_change = 1})},
			{{"the data size + 7", {"-c", "1", "::1"}, head + reply + one, "", 0}, before_reply({.icmp_length = 63})},
			// The kernel checks the sum of what it hands over.
			{{"a damaged reply", {"-c", "1", "::1"}, head + reply + one, "", 0},
			 before_reply({.hop_limit = 99, .damaged = true})},
			// Let through are echo replies and the errors 1 to 4 only.
			{{"a message of another type with the identifier", {"-c", "1", "::1"}, head + reply + one, "", 0},
			 before_reply({.type = 200})},
			{{"an error quoting the request", {"-c", "1", "::1"}, head + reply + one,
			  "ping: Warning: Got ICMPv6 1 (Destination Unreachable)\n", 0},
			 error_before_reply(1, 0)},
			{{"an error, quiet", {"-q", "-c", "1", "::1"}, head + one,
			  "ping: Warning: Got ICMPv6 4 (Parameter Problem)\n", 0},
			 error_before_reply(4, 0)},
			{{"an error quoting another identifier", {"-c", "1", "::1"}, head + reply + one, "", 0},
			 error_before_reply(1, 1)},
			{{"an error quoting a request to another host", {"-c", "1", "::1"}, head + reply + one, "", 0},
			 error_before_reply(3, 0, "2001:db8::9")},
			{{"a damaged error", {"-c", "1", "::1"}, head + reply + one, "", 0},
			 [](const std::string &req) {
				 std::string damaged = error6_quoting(req, 1);
				 damaged.back() ^= 0x10;
				 return std::vector{damaged, craft6(req, {})};
			 }},
			{{"each reply twice", {"-c", "2", "::1"},
			  head + reply + "64 bytes from ::1: icmp_seq=0 ttl=33 time=T ms (DUP!)\n" +
				  "64 bytes from ::1: icmp_seq=1 ttl=33 time=T ms\n" + stats +
				  "2 packets transmitted, 2 packets received, 1 duplicates, 0% packet loss\n"
				  "round-trip min/avg/max = T/T/T ms\n",
			  "", 0},
			 [](const std::string &req) { return std::vector{craft6(req, {}), craft6(req, {})}; }},
			{{"no answer", {"-c", "1", "::1"},
			  head + stats + "1 packets transmitted, 0 packets received, 100% packet loss\n", "", 1},
			 [](const std::string &) { return std::vector<std::string>{}; }},
		},
		AF_INET6);
}

// A router beside the calling thread's namespace, joined to it by a veth
// pair. This side is 10.77.1.2/24 and 2001:db8:77::2/64, its default
// routes through the router, 10.77.1.1 and 2001:db8:77::1, which forwards.
// There 10.78.0.0/16 and 2001:db8:78::/48 are unreachable, and what comes
// for 10.79.0.0/16 and 2001:db8:79::/48 has its time to live (hop limit)
// set to 1, so it dies on the way. 2001:db8:79::5 and 2001:db8:7a::5 lie
// behind a link of MTU 1280, where nobody takes what is sent to them (a
// route to lo would be a reject route over IPv6).
class Router {
public:
	Router()
	{
		if (!router_.why_not().empty()) {
			why_not_ = router_.why_not();
			return;
		}
		Result link = shell("ip link add h0 type veth peer name r0 netns " + router_.pid() +
				    " && ip link set h0 addrgenmode none && ip addr add 10.77.1.2/24 dev h0"
				    " && ip addr add 2001:db8:77::2/64 dev h0 nodad && ip link set h0 up"
				    " && ip route add default via 10.77.1.1 && ip -6 route add default via 2001:db8:77::1");
		Result there = router_.run("ip link set r0 addrgenmode none && ip addr add 10.77.1.1/24 dev r0"
					   " && ip addr add 2001:db8:77::1/64 dev r0 nodad && ip link set r0 up"
					   " && sysctl -qw net.ipv4.ip_forward=1 && ip route add unreachable 10.78.0.0/16"
					   " && ip route add 10.79.0.0/16 dev lo"
					   " && sysctl -qw net.ipv6.conf.all.forwarding=1"
					   " && ip -6 route add unreachable 2001:db8:78::/48"
					   " && ip link add narrow type veth peer name narrow-end"
					   " && ip link set narrow mtu 1280 up && ip link set narrow-end up"
					   " && ip -6 route add 2001:db8:79::/48 dev narrow && ip -6 route add 2001:db8:7a::/48 dev narrow"
					   " && ip -6 neigh add 2001:db8:79::5 lladdr 02:00:00:00:79:05 dev narrow nud permanent"
					   " && ip -6 neigh add 2001:db8:7a::5 lladdr 02:00:00:00:7a:05 dev narrow nud permanent");
		if (link.status != 0 || there.status != 0) {
			why_not_ = "cannot set up the router: " + link.err + there.err;
			return;
		}
		Result ttl = router_.run("nft \"add table inet marlet; add chain inet marlet pre { type filter hook prerouting "
					 "priority -150; }; add rule inet marlet pre ip daddr 10.79.0.0/16 ip ttl set 1;"
					 " add rule inet marlet pre ip6 daddr 2001:db8:79::/48 ip6 hoplimit set 1\"");
		if (ttl.status != 0)
			ttl = router_.run("iptables -t mangle -A PREROUTING -d 10.79.0.0/16 -j TTL --ttl-set 1 &&"
					  " ip6tables -t mangle -A PREROUTING -d 2001:db8:79::/48 -j HL --hl-set 1");
		if (ttl.status != 0)
			no_ttl_ = "neither nft nor iptables can set the time to live: " + ttl.err;
	}

	const std::string &why_not() const { return why_not_; }
	const std::string &why_no_ttl() const { return no_ttl_; }

private:
	Beside router_;
	std::string why_not_, no_ttl_;
};

// Behind the router: the errors it sends back about the requests are
// reported, one for each request, and the statistics are as they were.
TEST(Ping, ErrorsFromARouter)
{
	NetNamespace ns;
	SKIP_UNLESS_RAW(ns);
	Router router;
	ASSERT_EQ(router.why_not(), "");
	struct Routed {
		Case c;
		const char *counter;  // of the errors that came in
		bool ttl;
	};
	auto lost = [](const std::string &host) {
		return "PING " + host + " (" + host + "): 56 data bytes\n\n--- " + host +
		       " ping statistics ---\n2 packets transmitted, 0 packets received, 100% packet loss\n";
	};
	const std::string unreachable = "ping: Warning: Got ICMP 3 (Destination Unreachable)\n";
	const std::string exceeded = "ping: Warning: Got ICMP 11 (Time Exceeded)\n";
	const std::string unreachable6 = "ping: Warning: Got ICMPv6 1 (Destination Unreachable)\n";
	const std::string exceeded6 = "ping: Warning: Got ICMPv6 3 (Time Exceeded)\n";
	const Routed cases[] = {
		{{"an unreachable network", {"-c", "2", "10.78.0.5"}, lost("10.78.0.5"), unreachable + unreachable, 1},
		 "InDestUnreachs", false},
		{{"a time to live that runs out, quiet", {"-q", "-c", "2", "10.79.0.5"}, lost("10.79.0.5"),
		  exceeded + exceeded, 1},
		 "InTimeExcds", true},
		{{"an unreachable IPv6 network", {"-c", "2", "2001:db8:78::5"}, lost("2001:db8:78::5"),
		  unreachable6 + unreachable6, 1},
		 "Icmp6InDestUnreachs", false},
		{{"a hop limit that runs out, quiet", {"-q", "-c", "2", "2001:db8:79::5"}, lost("2001:db8:79::5"),
		  exceeded6 + exceeded6, 1},
		 "Icmp6InTimeExcds", true},
	};
	for (const Routed &c : cases) {
		if (c.ttl && !router.why_no_ttl().empty())
			GTEST_SKIP() << c.c.what << ": " << router.why_no_ttl();
		long before = icmp_counter(c.counter);
		expect_run(c.c, run_applet("ping", c.c.args));
		EXPECT_EQ(icmp_counter(c.counter), before + 2) << c.c.what;
	}
	// Too big for the narrow link: the router says so once, then this
	// side sends the second request in fragments that fit, which the
	// router forwards to nobody.
	long before = icmp_counter("Icmp6InPktTooBigs");
	expect_run({"a request too big for a link on the way", {"-c", "2", "-s", "1400", "2001:db8:7a::5"},
		    "PING 2001:db8:7a::5 (2001:db8:7a::5): 1400 data bytes\n\n--- 2001:db8:7a::5 ping statistics ---\n"
		    "2 packets transmitted, 0 packets received, 100% packet loss\n",
		    "ping: Warning: Got ICMPv6 2 (Packet Too Big)\n", 1},
		   run_applet("ping", {"-c", "2", "-s", "1400", "2001:db8:7a::5"}));
	EXPECT_EQ(icmp_counter("Icmp6InPktTooBigs"), before + 1);
}

}  // namespace

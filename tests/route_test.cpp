// route against the real kernel, each case in a private network namespace
// of its own with a veth pair, v0 (10.0.0.1/24) and v1, both up; the
// routing table is read back with ip.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

const std::string usage_text = usage("route [{add|del|flush}]\n\nList kernel routing tables\n");

// The table that the veth pair leaves: v0's own network.
const std::string lan = "10.0.0.0/24 dev v0 proto kernel scope link src 10.0.0.1 \n";

// Brings up the veth pair in the namespace; an empty text, or why not.
// v0's carrier comes up a moment after the links: until it does, its
// routes read "linkdown", so it is waited for (10 s at most).
std::string make_lan()
{
	Result r = shell("ip link add v0 type veth peer name v1 && ip addr add 10.0.0.1/24 dev v0 && "
			 "ip link set v0 up && ip link set v1 up");
	if (r.status != 0)
		return "cannot make a veth pair: " + r.err;
	r = shell("for i in $(seq 200); do ip link show v0 | grep -q LOWER_UP && exit 0; sleep 0.05; done; exit 1");
	return r.status == 0 ? "" : "v0's carrier did not come up";
}

std::string table(const std::string &which = "main")
{
	return shell("ip -4 route show table " + which).out;
}

// Under qemu a request it does not translate fails as not implemented.
#define SKIP_IF_UNTRANSLATED(r)                                                        \
	if (emulated() && (r).err.find("Function not implemented") != std::string::npos) \
	GTEST_SKIP() << "the emulator does not pass the route requests on: " << (r).err

struct Case {
	const char *setup;  // ip commands run first, or null
	std::vector<std::string> args;
	std::string err;
	int status;
	std::string routes;  // the main table afterwards
	bool as_nobody = false;  // run as an unprivileged user
};

void run_cases(const Case *begin, const Case *end)
{
	for (const Case *c = begin; c != end; c++) {
		NetNamespace ns;
		SKIP_UNLESS_NETNS(ns);
		std::string why = make_lan();
		ASSERT_EQ(why, "");
		std::string what = testing::PrintToString(c->args);
		if (c->setup)
			ASSERT_EQ(shell(c->setup).status, 0) << c->setup;
		Result r = c->as_nobody ? run_applet_as(65534, 65534, "route", c->args) : run_applet("route", c->args);
		SKIP_IF_UNTRANSLATED(r);
		EXPECT_EQ(r.err, c->err) << what;
		EXPECT_EQ(r.out, "") << what;
		EXPECT_EQ(r.status, c->status) << what;
		EXPECT_EQ(table(), c->routes) << what;
	}
}

TEST(Route, AddsRoutesOfEachKind)
{
	const Case cases[] = {
		{nullptr, {"add", "default", "gw", "10.0.0.2"}, "", 0, "default via 10.0.0.2 dev v0 \n" + lan},
		{nullptr, {"add", "default", "gateway", "10.0.0.2", "dev", "v0", "metric", "0"}, "", 0,
		 "default via 10.0.0.2 dev v0 \n" + lan},
		{nullptr, {"add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "10.0.0.2", "metric", "5"}, "", 0,
		 lan + "10.9.0.0/16 via 10.0.0.2 dev v0 metric 5 \n"},
		// The last one-digit metric and the first and last of two digits.
		{nullptr, {"add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "10.0.0.2", "metric", "9"}, "", 0,
		 lan + "10.9.0.0/16 via 10.0.0.2 dev v0 metric 9 \n"},
		{nullptr, {"add", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "10.0.0.2", "metric", "10"}, "", 0,
		 lan + "10.9.0.0/16 via 10.0.0.2 dev v0 metric 10 \n"},
		{nullptr, {"add", "10.9.9.9", "gw", "10.0.0.2", "metric", "99"}, "", 0,
		 lan + "10.9.9.9 via 10.0.0.2 dev v0 metric 99 \n"},
		{nullptr, {"add", "10.9.9.9", "gw", "10.0.0.2"}, "", 0, lan + "10.9.9.9 via 10.0.0.2 dev v0 \n"},
		{nullptr, {"add", "-host", "10.9.9.9", "v0"}, "", 0, lan + "10.9.9.9 dev v0 scope link \n"},
		{nullptr, {"add", "-net", "10.8.0.0", "netmask", "255.255.0.0", "dev", "v0"}, "", 0,
		 lan + "10.8.0.0/16 dev v0 scope link \n"},
		{nullptr, {"add", "-net", "10.8.0.0", "netmask", "255.255.0.0", "v0"}, "", 0,
		 lan + "10.8.0.0/16 dev v0 scope link \n"},
		// The kernel keeps the MSS as the advertised MSS, 40 bytes less.
		{nullptr,
		 {"add", "-net", "10.7.0.0", "netmask", "255.255.0.0", "gw", "10.0.0.2", "mss", "1400", "window", "65535",
		  "irtt", "100"},
		 "", 0, lan + "10.7.0.0/16 via 10.0.0.2 dev v0 window 65535 rtt 100ms advmss 1360 \n"},
		{nullptr, {"add", "10.7.0.1", "gw", "10.0.0.2", "mss", "64", "window", "128"}, "", 0,
		 lan + "10.7.0.1 via 10.0.0.2 dev v0 window 128 advmss 24 \n"},
		{nullptr, {"add", "10.7.0.1", "gw", "10.0.0.2", "mss", "32768", "window", "-1"}, "", 0,
		 lan + "10.7.0.1 via 10.0.0.2 dev v0 window 4294967295 advmss 32728 \n"},
		// Reject routes go on lo unless a device is named; the kernel
		// makes them unreachable routes either way.
		{nullptr, {"add", "-net", "10.5.0.0", "netmask", "255.255.0.0", "reject"}, "", 0,
		 lan + "unreachable 10.5.0.0/16 scope host \n"},
		{nullptr, {"add", "10.5.0.1", "reject", "dev", "v0"}, "", 0, lan + "unreachable 10.5.0.1 scope host \n"},
	};
	run_cases(std::begin(cases), std::end(cases));
}

TEST(Route, DeletesRoutes)
{
	const Case cases[] = {
		{"ip route add default via 10.0.0.2", {"del", "default"}, "", 0, lan},
		{"ip route add 10.9.0.0/16 via 10.0.0.2", {"del", "-net", "10.9.0.0", "netmask", "255.255.0.0"}, "", 0, lan},
		{"ip route add 10.9.9.9 via 10.0.0.2", {"delete", "10.9.9.9"}, "", 0, lan},
		// Only the route through the named gateway goes.
		{"ip route add 10.9.0.0/16 via 10.0.0.2 && ip route add 10.9.0.0/16 via 10.0.0.3 metric 7",
		 {"del", "-net", "10.9.0.0", "netmask", "255.255.0.0", "gw", "10.0.0.3", "metric", "7"}, "", 0,
		 lan + "10.9.0.0/16 via 10.0.0.2 dev v0 \n"},
	};
	run_cases(std::begin(cases), std::end(cases));
}

// Refused by route itself, before anything is sent, or by the kernel.
TEST(Route, Refusals)
{
	const Case cases[] = {
		{nullptr, {"add", "-net", "10.1.0.0", "netmask", "255.0.0.0", "dev", "v0"}, "route: netmask doesn't match route address\n", 3, lan},
		{nullptr, {"add", "-net", "10.0.0.0", "netmask", "255.0.255.0", "dev", "v0"}, "route: bogus netmask 255.0.255.0\n", 3, lan},
		{nullptr, {"add", "10.0.0.5", "netmask", "255.255.255.0", "dev", "v0"},
		 "route: netmask ffffff00 doesn't make sense with host route\n", 3, lan},
		{nullptr, {"add", "10.7.0.1", "gw", "10.0.0.2", "mss", "63"}, "route: Invalid MSS.\n", 3, lan},
		{nullptr, {"add", "10.7.0.1", "gw", "10.0.0.2", "mss", "32769"}, "route: Invalid MSS.\n", 3, lan},
		{nullptr, {"add", "10.7.0.1", "gw", "10.0.0.2", "window", "127"}, "route: Invalid window.\n", 3, lan},
		{nullptr, {"add", "default", "gw", "default"}, "route: default: cannot use a NETWORK as gateway!\n", 3, lan},
		{nullptr, {"add", "default", "gw", "gateway.lan"}, "cant resolve gw gateway.lan\n", 6, lan},
		{nullptr, {"add", "gateway.lan"}, "cant resolve gateway.lan\n", 1, lan},
		{nullptr, {"add", "default", "gw", "10.0.0.2", "v0", "metric", "1"}, usage_text, 1, lan},
		{nullptr, {}, "print routes is not implemented yet\n" + usage_text, 1, lan},

		{"ip route add default via 10.0.0.2", {"add", "default", "gw", "10.0.0.2"}, "SIOCADDRT: File exists\n", 7,
		 "default via 10.0.0.2 dev v0 \n" + lan},
		{nullptr, {"del", "10.9.9.9"}, "SIOCDELRT: No such process\n", 7, lan},
		{nullptr, {"add", "10.9.9.9", "gw", "10.1.0.1"}, "SIOCADDRT: Network is unreachable\n", 7, lan},
		{nullptr, {"add", "10.9.9.9", "dev", "nosuch0"}, "SIOCADDRT: No such device\n", 7, lan},
		// A network route needs a netmask that clears the host bits.
		{nullptr, {"add", "-net", "10.9.0.0", "dev", "v0"}, "SIOCADDRT: Invalid argument\n", 7, lan},
		// An unprivileged user may change nothing.
		{nullptr, {"add", "default", "gw", "10.0.0.2"}, "SIOCADDRT: Operation not permitted\n", 7, lan, true},
		{"ip route add default via 10.0.0.2", {"del", "default"}, "SIOCDELRT: Operation not permitted\n", 7,
		 "default via 10.0.0.2 dev v0 \n" + lan, true},
		{"ip route add 10.9.0.0/16 via 10.0.0.2", {"flush"}, "SIOCDELRT: Operation not permitted\n", 7,
		 lan + "10.9.0.0/16 via 10.0.0.2 dev v0 \n", true},
	};
	run_cases(std::begin(cases), std::end(cases));
}

// Routes through gateways go; the networks reached directly, reject routes
// and the other tables stay. A route whose metric the request cannot name
// (above 32766) is refused, and the rest are still deleted.
TEST(Route, Flush)
{
	const char *mixed =
		"ip route add default via 10.0.0.2 && ip route add 10.9.0.0/16 via 10.0.0.3 metric 5 && "
		"ip route add 10.9.9.9 via 10.0.0.2 && ip route add 10.8.0.0/16 dev v0 && "
		"ip route add unreachable 10.5.0.0/16 && ip route add 10.4.0.0/16 via 10.0.0.2 table 100";
	const std::string kept = lan + "unreachable 10.5.0.0/16 \n10.8.0.0/16 dev v0 scope link \n";
	const std::string many =
		"for i in $(seq 1 150); do echo route add 10.$((i / 100)).$((i % 100)).0/24 via 10.0.0.2; done | ip -batch -";
	struct FlushCase {
		std::string setup;
		std::vector<std::string> args;
		std::string err;
		int status;
		std::string routes;
	};
	const FlushCase cases[] = {
		{mixed, {"flush"}, "", 0, kept},
		{std::string(mixed) + " && ip route add 10.2.0.0/16 via 10.0.0.2 metric 40000", {"flush"},
		 "SIOCDELRT: No such process\n", 7, lan + "10.2.0.0/16 via 10.0.0.2 dev v0 metric 40000 \n" +
		 "unreachable 10.5.0.0/16 \n10.8.0.0/16 dev v0 scope link \n"},
		{"true", {"flush"}, "", 0, lan},
		{many, {"flush"}, "", 0, lan},
		{mixed, {"flush", "now"}, usage_text, 1, ""},
	};
	for (const FlushCase &c : cases) {
		NetNamespace ns;
		SKIP_UNLESS_NETNS(ns);
		ASSERT_EQ(make_lan(), "");
		ASSERT_EQ(shell(c.setup).status, 0) << c.setup;
		std::string before = table(), other = table("100");
		Result r = run_applet("route", c.args);
		SKIP_IF_UNTRANSLATED(r);
		std::string what = testing::PrintToString(c.args) + " after " + c.setup;
		EXPECT_EQ(r.err, c.err) << what;
		EXPECT_EQ(r.out, "") << what;
		EXPECT_EQ(r.status, c.status) << what;
		EXPECT_EQ(table(), c.routes.empty() ? before : c.routes) << what;
		EXPECT_EQ(table("100"), other) << what;
	}
}

// The requests as the kernel sees them: one socket and one request for a
// route, nothing at all when a check fails, one deletion per route for flush.
TEST(Route, RequestsSeenByTheKernel)
{
	if (shell("command -v strace").status != 0)
		GTEST_SKIP() << "needs strace (tests/setup installs it)";
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	ASSERT_EQ(make_lan(), "");
	struct StraceCase {
		std::string args;
		std::string calls;  // the socket and ioctl calls, in order, with their results
	};
	const StraceCase cases[] = {
		{"add default gw 10.0.0.2", "socket = fd\nioctl(fd, SIOCADDRT) = 0\n"},
		{"add default gw 10.0.0.2", "socket = fd\nioctl(fd, SIOCADDRT) = -1 EEXIST\n"},
		{"add -net 10.9.0.0 netmask 255.255.0.0 gw 10.0.0.3", "socket = fd\nioctl(fd, SIOCADDRT) = 0\n"},
		{"add -net 10.1.0.0 netmask 255.0.0.0", ""},
		{"add -net 10.0.0.0 netmask 255.0.255.0", ""},
		{"add 10.0.0.5 netmask 255.255.255.0", ""},
		{"add 10.0.0.5 mss 10", ""},
		{"add -net 10.0.0.0 eth0 metric 1", ""},
		{"flush", "socket = fd\nioctl(fd, SIOCDELRT) = 0\nioctl(fd, SIOCDELRT) = 0\n"},
		{"flush", "socket = fd\n"},
	};
	for (const StraceCase &c : cases) {
		// Each call's name, the request and the result, without the numbers
		// of descriptors and the addresses of the program's own memory.
		Result r = shell("strace -qq -e trace=socket,ioctl -o /proc/self/fd/3 " + command("route") + " " + c.args +
				 " 3>&1 >/dev/null 2>&1 | sed -E -e 's/^socket\\(AF_INET, SOCK_DGRAM, .*= [0-9]+$/socket = fd/' "
				 "-e 's/^ioctl\\([0-9]+, (SIOC[A-Z]+), .*\\) += (-1 [A-Z]+|[0-9]+).*/ioctl(fd, \\1) = \\2/'");
		EXPECT_EQ(r.out, c.calls) << c.args;
	}
}

}  // namespace

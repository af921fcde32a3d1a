// route against the real kernel, each case in a private network namespace
// of its own with a veth pair, v0 (10.0.0.1/24, 2001:db8::1/64) and v1,
// both up; the routing table is read back with ip, the IPv6 one for the
// cases of "-A inet6".
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

using namespace harness;

namespace {

const std::string usage_text = usage("route [{add|del|flush}]\n\nList kernel routing tables\n");

// The tables that the veth pair leaves: v0's own networks.
const std::string lan = "10.0.0.0/24 dev v0 proto kernel scope link src 10.0.0.1 \n";
const std::string lan6 = "2001:db8::/64 dev v0 proto kernel metric 256 pref medium\n";

// Brings up the veth pair in the namespace; an empty text, or why not. Its
// IPv6 address is there at once (no duplicate address detection), and
// neither end makes a link-local address of its own. The carriers come up
// a moment after the links (until they do, routes read "linkdown"), and
// the kernel's own IPv6 routes (the local route of v0's address, each
// link's multicast route) follow them: all are waited for.
std::string make_lan()
{
	Result r = shell("sysctl -qw net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.default.addr_gen_mode=1 && "
			 "ip link add v0 type veth peer name v1 && ip addr add 10.0.0.1/24 dev v0 && "
			 "ip -6 addr add 2001:db8::1/64 dev v0 && ip link set v0 up && ip link set v1 up");
	if (r.status != 0)
		return "cannot make a veth pair: " + r.err;
	if (!wait_until("ip link show v0 | grep -q LOWER_UP && ip link show v1 | grep -q LOWER_UP"))
		return "the carriers did not come up";
	if (!wait_until("t=$(ip -6 route show table local) && echo \"$t\" | grep -q '^local 2001:db8::1 dev v0' && "
			"echo \"$t\" | grep -q '^multicast ff00::/8 dev v0' && echo \"$t\" | grep -q '^multicast ff00::/8 dev v1'"))
		return "the kernel's own IPv6 routes did not come";
	return "";
}

// The lines that after has and before has not ("+ " and the line), then
// those gone ("- "), each set sorted: what a command changed in a table
// whose order the kernel may choose.
std::string changes(const std::string &before, const std::string &after)
{
	auto lines = [](const std::string &text) {
		std::multiset<std::string> set;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
			set.insert(line);
		return set;
	};
	std::multiset<std::string> was = lines(before), is = lines(after);
	std::vector<std::string> added, gone;
	std::set_difference(is.begin(), is.end(), was.begin(), was.end(), std::back_inserter(added));
	std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(gone));
	std::string text;
	for (const std::string &line : added)
		text += "+ " + line + "\n";
	for (const std::string &line : gone)
		text += "- " + line + "\n";
	return text;
}

std::string table(const std::string &which = "main", const char *family = "-4")
{
	return shell(std::string("ip ") + family + " route show table " + which).out;
}

bool inet6(const std::vector<std::string> &args)
{
	return args.size() > 1 && args[0] == "-A" && args[1] == "inet6";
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
	std::string skipped;
	for (const Case *c = begin; c != end; c++) {
		NetNamespace ns;
		SKIP_UNLESS_NETNS(ns);
		std::string why = make_lan();
		ASSERT_EQ(why, "");
		std::string what = testing::PrintToString(c->args);
		if (c->setup)
			ASSERT_EQ(shell(c->setup).status, 0) << c->setup;
		if (emulated() && inet6(c->args)) {
			skipped += "\n  " + what;
			continue;
		}
		Result r = c->as_nobody ? run_applet_as(65534, 65534, "route", c->args) : run_applet("route", c->args);
		SKIP_IF_UNTRANSLATED(r);
		EXPECT_EQ(r.err, c->err) << what;
		EXPECT_EQ(r.out, "") << what;
		EXPECT_EQ(r.status, c->status) << what;
		EXPECT_EQ(table("main", inet6(c->args) ? "-6" : "-4"), c->routes) << what;
	}
	if (!skipped.empty())
		GTEST_SKIP() << "qemu hands the IPv6 route record on as an IPv4 one:" << skipped;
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

		// IPv6, with the kernel's own metric unless one is given.
		{nullptr, {"-A", "inet6", "add", "default", "gw", "2001:db8::2"}, "", 0,
		 lan6 + "default via 2001:db8::2 dev v0 metric 1024 pref medium\n"},
		{nullptr, {"-A", "inet6", "add", "2001:db8:5::/48", "gateway", "2001:db8::2", "metric", "7", "dev", "v0"}, "", 0,
		 lan6 + "2001:db8:5::/48 via 2001:db8::2 dev v0 metric 7 pref medium\n"},
		{nullptr, {"-A", "inet6", "add", "2001:db8:9::9", "gw", "2001:db8::2"}, "", 0,
		 lan6 + "2001:db8:9::9 via 2001:db8::2 dev v0 metric 1024 pref medium\n"},
		{nullptr, {"-A", "inet6", "add", "2001:db8:9::9/128", "v0"}, "", 0,
		 lan6 + "2001:db8:9::9 dev v0 metric 1024 pref medium\n"},
		{nullptr, {"-A", "inet6", "add", "2001:db8:7::/64", "metric", "0", "device", "v0"}, "", 0,
		 lan6 + "2001:db8:7::/64 dev v0 metric 1024 pref medium\n"},
		{nullptr, {"-A", "inet6", "add", "2001:db8:7::/64", "metric", "4294967295", "v0"}, "", 0,
		 lan6 + "2001:db8:7::/64 dev v0 metric 4294967295 pref medium\n"},
		// The host bits after the prefix are the kernel's to clear.
		{nullptr, {"-A", "inet6", "add", "2001:db8:7::1/64", "dev", "v0"}, "", 0,
		 lan6 + "2001:db8:7::/64 dev v0 metric 1024 pref medium\n"},
		{nullptr, {"-A", "inet6", "add", "2001:db8:6::/64", "gw", "fe80::1", "dev", "v0"}, "", 0,
		 lan6 + "2001:db8:6::/64 via fe80::1 dev v0 metric 1024 pref medium\n"},
		// Beside a route to the same target and metric, the kernel adds
		// the gateway as a second next hop (where ip's request is refused
		// as "File exists").
		{"ip -6 route add default via 2001:db8::2", {"-A", "inet6", "add", "default", "gw", "fe80::1", "dev", "v0"}, "", 0,
		 lan6 + "default metric 1024 pref medium\n\tnexthop via 2001:db8::2 dev v0 weight 1 \n"
			"\tnexthop via fe80::1 dev v0 weight 1 \n"},
		{nullptr, {"-A", "inet", "add", "default", "gw", "10.0.0.2"}, "", 0, "default via 10.0.0.2 dev v0 \n" + lan},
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

		{"ip -6 route add default via 2001:db8::2", {"-A", "inet6", "del", "default"}, "", 0, lan6},
		{"ip -6 route add 2001:db8:9::9 via 2001:db8::2", {"-A", "inet6", "delete", "2001:db8:9::9"}, "", 0, lan6},
		// Without a metric, the route of any metric; the gateway and
		// the device, when given, choose among the routes.
		{"ip -6 route add 2001:db8:5::/48 via 2001:db8::2 metric 5", {"-A", "inet6", "del", "2001:db8:5::/48"}, "", 0, lan6},
		{"ip -6 route add 2001:db8:5::/48 via 2001:db8::2 && ip -6 route add 2001:db8:5::/48 via 2001:db8::3 metric 7",
		 {"-A", "inet6", "del", "2001:db8:5::/48", "gw", "2001:db8::3", "metric", "7", "v0"}, "", 0,
		 lan6 + "2001:db8:5::/48 via 2001:db8::2 dev v0 metric 1024 pref medium\n"},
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

		// IPv6: the words route reads itself, then the kernel's refusals.
		{nullptr, {"-A", "inet6", "add", "2001:db8:5::/129", "v0"}, "cant resolve 2001:db8:5::/129\n", 1, lan6},
		{nullptr, {"-A", "inet6", "add", "10.9.0.0", "v0"}, "cant resolve 10.9.0.0\n", 1, lan6},
		{nullptr, {"-A", "inet6", "add", "default", "gw", "router.lan"}, "cant resolve gw router.lan\n", 6, lan6},
		{nullptr, {"-A", "inet6", "add", "default", "gw", "fe80::1%v0"}, "cant resolve gw fe80::1%v0\n", 6, lan6},
		{nullptr, {"-A", "inet6", "add", "default", "gw", "default"},
		 "route: default: cannot use a NETWORK as gateway!\n", 3, lan6},
		{nullptr, {"-A", "inet6", "add", "default", "metric", "-1", "v0"}, usage_text, 1, lan6},
		{nullptr, {"-A", "inet6"}, "print routes is not implemented yet\n" + usage_text, 1, lan6},
		{nullptr, {"-A", "inet6", "flush"}, usage_text, 1, lan6},
		{nullptr, {"-A"}, usage_text, 1, lan},
		{nullptr, {"-A", "inet7", "add", "default", "gw", "10.0.0.2"}, usage_text, 1, lan},
		{nullptr, {"-A", "inet"}, "print routes is not implemented yet\n" + usage_text, 1, lan},
		{"ip -6 route add default via 2001:db8::2", {"-A", "inet6", "add", "default", "gw", "2001:db8::2"},
		 "SIOCADDRT: File exists\n", 7, lan6 + "default via 2001:db8::2 dev v0 metric 1024 pref medium\n"},
		{nullptr, {"-A", "inet6", "del", "2001:db8:9::9"}, "SIOCDELRT: No such process\n", 7, lan6},
		{"ip -6 route add 2001:db8:5::/48 via 2001:db8::2", {"-A", "inet6", "del", "2001:db8:5::/48", "metric", "5"},
		 "SIOCDELRT: No such process\n", 7, lan6 + "2001:db8:5::/48 via 2001:db8::2 dev v0 metric 1024 pref medium\n"},
		// A link-local gateway needs its device.
		{nullptr, {"-A", "inet6", "add", "2001:db8:6::/64", "gw", "fe80::1"}, "SIOCADDRT: Invalid argument\n", 7, lan6},
		{nullptr, {"-A", "inet6", "add", "2001:db8:6::/64", "gw", "2001:db8:99::1"}, "SIOCADDRT: No route to host\n", 7, lan6},
		{nullptr, {"-A", "inet6", "add", "2001:db8:9::9", "gw", "2001:db8:99::1", "v0"}, "SIOCADDRT: No route to host\n", 7, lan6},
		{nullptr, {"-A", "inet6", "add", "2001:db8:6::/64", "dev", "nosuch0"}, "SIOCADDRT: No such device\n", 7, lan6},
		{"sysctl -qw net.ipv6.conf.v0.disable_ipv6=1", {"-A", "inet6", "add", "2001:db8:6::/64", "dev", "v0"},
		 "SIOCADDRT: Permission denied\n", 7, ""},
		{nullptr, {"-A", "inet6", "add", "default", "gw", "2001:db8::2"}, "SIOCADDRT: Operation not permitted\n", 7, lan6, true},
		{"ip -6 route add default via 2001:db8::2", {"-A", "inet6", "del", "default"}, "SIOCDELRT: Operation not permitted\n", 7,
		 lan6 + "default via 2001:db8::2 dev v0 metric 1024 pref medium\n", true},
	};
	run_cases(std::begin(cases), std::end(cases));
}

// An IPv6 route added by route is the route ip adds from the same words:
// in the listing with its details, and in the kernel's own table with its
// flags (the use and reference counts left out): what either changed in
// the tables, read once the kernel's own routes are there.
TEST(Route, Ipv6RoutesAsIpAddsThem)
{
	if (emulated())
		GTEST_SKIP() << "qemu hands the IPv6 route record on as an IPv4 one";
	struct Same {
		std::vector<std::string> args;
		const char *ip;
	};
	const Same cases[] = {
		{{"default", "gw", "2001:db8::2"}, "default via 2001:db8::2"},
		{{"2001:db8:5::/48", "gw", "2001:db8::2", "metric", "7"}, "2001:db8:5::/48 via 2001:db8::2 metric 7"},
		{{"2001:db8:9::9", "gw", "2001:db8::2"}, "2001:db8:9::9 via 2001:db8::2"},
		{{"2001:db8:9::9", "v0"}, "2001:db8:9::9 dev v0"},
		{{"2001:db8:7::/64", "metric", "0", "dev", "v0"}, "2001:db8:7::/64 metric 0 dev v0"},
		{{"2001:db8:6::/64", "gw", "fe80::1", "dev", "v0"}, "2001:db8:6::/64 via fe80::1 dev v0"},
	};
	const std::string show = "ip -6 -d route show table all; sed -E 's/ +[0-9a-f]{8} +[0-9a-f]{8}( +[0-9a-f]{8} +[^ ]+)$/\\1/' /proc/net/ipv6_route";
	for (const Same &c : cases) {
		std::string by_route, by_ip;
		for (bool ip : {false, true}) {
			NetNamespace ns;
			SKIP_UNLESS_NETNS(ns);
			ASSERT_EQ(make_lan(), "");
			std::vector<std::string> args{"-A", "inet6", "add"};
			args.insert(args.end(), c.args.begin(), c.args.end());
			std::string before = shell(show).out;
			Result r = ip ? shell(std::string("ip -6 route add ") + c.ip) : run_applet("route", args);
			ASSERT_EQ(r.status, 0) << r.err;
			(ip ? by_ip : by_route) = changes(before, shell(show).out);
		}
		EXPECT_NE(by_ip, "") << c.ip;
		EXPECT_EQ(by_route, by_ip) << c.ip;
	}
}

// A kernel without IPv6 refuses the socket, as strace makes it.
TEST(Route, AKernelWithoutIpv6)
{
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	SKIP_IF_EMULATED("strace would refuse the emulator's sockets, not the program's");
	if (shell("command -v strace").status != 0)
		GTEST_SKIP() << "needs strace (tests/setup installs it)";
	ASSERT_EQ(make_lan(), "");
	Result r = run_applet_without_ipv6("route", {"-A", "inet6", "add", "default", "gw", "2001:db8::2"});
	EXPECT_EQ(r.err, "socket: Address family not supported by protocol\n");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 7);
	EXPECT_EQ(table("main", "-6"), lan6);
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

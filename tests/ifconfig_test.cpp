// ifconfig on the real kernel: each case runs in a network namespace of its
// own, on a veth pair v0/v1 made there, and reads the kernel's state back
// with ip.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace harness;

namespace {

// The expected stderr of a run that ends through the usage, built by harness's usage() from
// ifconfig's usage text.
const std::string usage_out = usage(
	"ifconfig [-a] [-i] [-v] <interface> [<address>]\n\nconfigure a network interface\n\n"
	"Options:\n  [[-]broadcast [<address>]]  [[-]pointopoint [<address>]]\n"
	"  [netmask <address>]  [dstaddr <address>]  [tunnel <adress>]\n"
	"  [hw ether <address>]  [metric <NN>]  [mtu <NN>]\n"
	"  [[-]trailers]  [[-]arp]  [[-]allmulti]\n  [multicast]  [[-]promisc]\n"
	"  [mem_start <NN>]  [io_addr <NN>]  [irq <NN>]  [media <type>]\n  [up|down] ...\n\n");

// Devices made after it take their IPv6 addresses at once, without the
// wait of duplicate address detection, and make none of their own.
const std::string no_dad =
	"sysctl -qw net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.default.addr_gen_mode=1 && ";

// The first command of every case. The fixed hardware addresses 02:00:00:00:00:aa and :bb let
// look()'s output be compared exactly. Both ends are made down, which is the state v0_down
// describes.
const std::string veth_pair =
	no_dad + "ip link add v0 address 02:00:00:00:00:aa type veth peer name v1 address 02:00:00:00:00:bb";

// A device's IPv4 addresses ("inet 10.0.0.1/8 brd 10.255.255.255 scope
// global v0"), its IPv6 ones ("inet6 2001:db8::5/64 scope global"), then
// its link line ("v0@v1: <BROADCAST,...> mtu 1500 02:00:00:00:00:aa").
std::string look(const std::string &dev)
{
	// The braces group both address listings so one sed handles them. It strips the leading
	// "index: name" and the lifetime tail that follows "\" in ip's one-line output. The second sed
	// strips the index, everything from " qdisc" through "link/<type>", and the broadcast address
	// onward. What is left is the name, flags, mtu and address; a tun device, with no hardware
	// address, ends at its mtu.
	return "{ ip -o -4 addr show dev " + dev + "; ip -o -6 addr show dev " + dev + "; }" +
	       R"( | sed -E 's/^[0-9]+: +[^ ]+ +//; s/ *\\? +valid_lft.*//'; )"
	       "ip -o link show dev " +
	       dev + R"( | sed -E 's/^[0-9]+: //; s/ qdisc [^\\]*\\ *link\/[a-z]+//; s/ brd .*//; s/ +$//')";
}

// What an emulator answers for a request it does not pass to the kernel.
bool untranslated(const std::string &err)
{
	// Errors an emulator gives for ioctls it does not pass on (ENOTTY, ENOSYS). They are consulted
	// only when emulated() holds, to skip a case rather than fail it.
	return err.find("Inappropriate ioctl for device") != std::string::npos ||
	       err.find("Function not implemented") != std::string::npos;
}

// what names the case in failure messages. setup runs after veth_pair in the same shell command,
// joined by &&. dev is the device look() reads afterwards. as_nobody runs the applet as uid and
// gid 65534.
struct Case {
	const char *what;
	std::vector<std::string> args;
	std::string err;
	int status;
	std::string state;  // what look() shows afterwards
	std::string setup = "";
	std::string dev = "v0";
	bool as_nobody = false;  // run as an unprivileged user
};

// v0 as veth_pair leaves it: down, with M-DOWN because its peer v1 is down too.
const std::string v0_down = "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1500 02:00:00:00:00:aa\n";
// v0 after it is brought up. It stays NO-CARRIER while v1 is down.
const std::string v0_up = "v0@v1: <NO-CARRIER,BROADCAST,MULTICAST,UP,M-DOWN> mtu 1500 02:00:00:00:00:aa\n";

// Each case gets a new namespace and pair. Expected states list IPv4 addresses, then IPv6 ones,
// then the link line, the order look() prints them in. Addresses given without a netmask take
// their class's mask: 10.x gives /8, 192.168.x gives /24.
const Case cases[] = {
	{"no interface", {}, usage_out, 1, v0_down},
	{"only the interface", {"v0"}, "", 0, v0_down},
	{"address, netmask, broadcast, up",
	 {"v0", "10.0.0.1", "netmask", "255.255.0.0", "broadcast", "10.0.255.255", "up"}, "", 0,
	 "inet 10.0.0.1/16 brd 10.0.255.255 scope global v0\n" + v0_up},
	{"inet, with the netmask of the address's class", {"v0", "inet", "192.168.7.5"}, "", 0,
	 "inet 192.168.7.5/24 brd 192.168.7.255 scope global v0\n" + v0_up},
	{"a short form of the address", {"v0", "10.1"}, "", 0, "inet 10.0.0.1/8 brd 10.255.255.255 scope global v0\n" + v0_up},
	{"default removes the address and brings the interface up", {"v0", "default"}, "", 0, v0_up,
	 "ip addr add 10.0.0.1/8 dev v0"},
	{"a word that is no address, after an applied one", {"v0", "10.0.0.1", "-v"}, usage_out, 1,
	 "inet 10.0.0.1/8 brd 10.255.255.255 scope global v0\n" + v0_up},
	{"inet as the last word", {"v0", "inet"}, usage_out, 1, v0_down},

	// Alias names: the address carries the name as its label. The flag
	// write for an alias does not reach the device.
	{"an alias", {"v0:1", "10.1.0.2"}, "", 0, "inet 10.1.0.2/8 brd 10.255.255.255 scope global v0:1\n" + v0_down},
	{"an alias ending in '-'", {"v0:1-", "10.1.0.2"}, "", 0,
	 "inet 10.1.0.2/8 brd 10.255.255.255 scope global v0:1-\n" + v0_down},
	{"a name ending in '-' without ':' is brought up", {"v-", "10.3.0.1"}, "", 0,
	 "inet 10.3.0.1/8 brd 10.255.255.255 scope global v-\n"
	 "v-@v2: <NO-CARRIER,BROADCAST,MULTICAST,UP,M-DOWN> mtu 1500 02:00:00:00:00:cc\n",
	 "ip link add v- address 02:00:00:00:00:cc type veth peer name v2", "v-"},
	{"a long name is cut to 15 characters", {"abcdefghijklmnopqrst", "10.4.0.1"}, "", 0,
	 "inet 10.4.0.1/8 brd 10.255.255.255 scope global abcdefghijklmno\n"
	 "abcdefghijklmno@v3: <NO-CARRIER,BROADCAST,MULTICAST,UP,M-DOWN> mtu 1500 02:00:00:00:00:dd\n",
	 "ip link add abcdefghijklmno address 02:00:00:00:00:dd type veth peer name v3", "abcdefghijklmno"},
	{"a missing interface", {"nosuch", "10.0.0.1", "up"},
	 "SIOCSIFADDR: No such device\nSIOCGIFFLAGS: No such device\nSIOCGIFFLAGS: No such device\n", 0, v0_down},

	// Netmask, broadcast and point-to-point.
	{"a second netmask", {"v0", "10.0.0.1", "netmask", "255.255.0.0", "netmask", "255.255.255.0"}, usage_out, 1,
	 "inet 10.0.0.1/16 brd 10.0.255.255 scope global v0\n" + v0_up},
	{"a rejected netmask is skipped", {"v0", "netmask", "bogus", "netmask", "255.255.255.0"}, "", 0,
	 "inet 10.0.0.1/24 brd 10.0.0.255 scope global v0\n" + v0_down, "ip addr add 10.0.0.1/8 brd + dev v0"},
	{"broadcast takes up for its address", {"v0", "broadcast", "up"}, "", 0, v0_down},
	{"broadcast takes netmask for its address", {"v0", "broadcast", "netmask", "255.0.0.0"}, "", 0,
	 "inet 255.0.0.0/32 scope global v0\n" + v0_up},
	{"point-to-point on a tun device", {"tun0", "10.9.0.1", "pointopoint", "10.9.0.2"}, "", 0,
	 "inet 10.9.0.1 peer 10.9.0.2/32 scope global tun0\ntun0: <NO-CARRIER,POINTOPOINT,MULTICAST,NOARP,UP> mtu 1500\n",
	 "ip tuntap add dev tun0 mode tun", "tun0"},
	{"dstaddr moves the peer", {"tun0", "dstaddr", "10.9.0.3", "pointopoint", "default"}, "", 0,
	 "inet 10.9.0.1 peer 10.9.0.3/32 scope global tun0\ntun0: <POINTOPOINT,MULTICAST,NOARP> mtu 1500\n",
	 "ip tuntap add dev tun0 mode tun && ip addr add 10.9.0.1 peer 10.9.0.2 dev tun0", "tun0"},

	// Flags.
	{"down", {"v0", "down"}, "", 0, v0_down, "ip link set v0 up"},
	{"flags set", {"v0", "-arp", "promisc", "allmulti", "-trailers", "-multicast"}, "", 0,
	 "v0@v1: <BROADCAST,NOARP,ALLMULTI,PROMISC,NOTRAILERS,M-DOWN> mtu 1500 02:00:00:00:00:aa\n"},
	{"flags cleared", {"v0", "arp", "-promisc", "-allmulti", "trailers", "multicast"}, "", 0, v0_down,
	 "ip link set v0 arp off promisc on allmulticast on multicast off"},

	// Numbers.
	{"mtu", {"v0", "mtu", "1280"}, "", 0, "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1280 02:00:00:00:00:aa\n"},
	{"mtu abc asks for 0", {"v0", "mtu", "abc"}, "SIOCSIFMTU: Invalid argument\n", 0, v0_down},
	{"mtu above the device's", {"v0", "mtu", "70000"}, "SIOCSIFMTU: Invalid argument\n", 0, v0_down},
	{"metric is refused and the run goes on", {"v0", "metric", "5", "mtu", "1400"}, "SIOCSIFMETRIC: Operation not supported\n", 0,
	 "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1400 02:00:00:00:00:aa\n"},
	{"mtu as the last word", {"v0", "mtu"}, usage_out, 1, v0_down},

	// Hardware addresses.
	{"hw ether", {"v0", "hw", "ether", "02:11:22:33:44:55"}, "", 0,
	 "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1500 02:11:22:33:44:55\n"},
	{"hw ether, short groups and capitals", {"v0", "hw", "ether", "A:b:C:0:1:2"}, "", 0,
	 "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1500 0a:0b:0c:00:01:02\n"},
	{"hw ether, no separators, extra groups", {"v0", "hw", "ether", "0211223344556677"}, "", 0,
	 "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1500 02:11:22:33:44:55\n"},
	{"a multicast hardware address is refused", {"v0", "hw", "ether", "01:00:00:00:00:01", "up"},
	 "SIOCSIFHWADDR: Cannot assign requested address\n", 0, v0_up},
	{"a malformed hardware address", {"v0", "hw", "ether", "02-11-22-33-44-55", "up"},
	 "invalid hw-addr 02-11-22-33-44-55\n", 0, v0_up},
	{"five groups", {"v0", "hw", "ether", "02:11:22:33:44", "up"}, "invalid hw-addr 02:11:22:33:44\n", 0, v0_up},
	{"hw ether and nothing", {"v0", "hw", "ether"}, "", 0, v0_down},
	{"hw but not ether", {"v0", "up", "hw", "ieee802", "00:11:22:33:44:55"}, usage_out, 1, v0_up},

	// IPv6 addresses, added and deleted with their prefix (128 when none
	// is given). No flag changes but the words that ask for them.
	{"an IPv6 address with its prefix, then up", {"v0", "inet6", "add", "2001:db8::5/64", "up"}, "", 0,
	 "inet6 2001:db8::5/64 scope global\n" + v0_up},
	{"IPv6 addresses without a prefix and with prefix 0, beside IPv4", {"v0", "inet6", "add", "2001:db8::6", "inet6", "add", "2001:db8:1::7/0", "mtu", "1400"}, "", 0,
	 "inet 10.0.0.1/8 scope global v0\ninet6 2001:db8:1::7/0 scope global\ninet6 2001:db8::6/128 scope global\n"
	 "v0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1400 02:00:00:00:00:aa\n", "ip addr add 10.0.0.1/8 dev v0"},
	{"an IPv6 address deleted", {"v0", "inet6", "del", "2001:db8::5/64"}, "", 0,
	 "inet6 2001:db8::6/128 scope global\n" + v0_down,
	 "ip -6 addr add 2001:db8::5/64 dev v0 && ip -6 addr add 2001:db8::6/128 dev v0"},
	{"an IPv6 address deleted without its prefix", {"v0", "inet6", "del", "2001:db8::6"}, "", 0, v0_down,
	 "ip -6 addr add 2001:db8::6/128 dev v0"},
	// Refused by the kernel: the next words still run; status 1.
	{"an IPv6 address already there", {"v0", "inet6", "add", "2001:db8::5/64", "up"},
	 "SIOCSIFADDR: File exists\n", 1, "inet6 2001:db8::5/64 scope global\n" + v0_up, "ip -6 addr add 2001:db8::5/64 dev v0"},
	{"an IPv6 address deleted with another prefix", {"v0", "inet6", "del", "2001:db8::5/48", "mtu", "1400"},
	 "SIOCDIFADDR: Cannot assign requested address\n", 1,
	 "inet6 2001:db8::5/64 scope global\nv0@v1: <BROADCAST,MULTICAST,M-DOWN> mtu 1400 02:00:00:00:00:aa\n",
	 "ip -6 addr add 2001:db8::5/64 dev v0"},
	{"an IPv6 address that is not there", {"v0", "inet6", "del", "2001:db8::9"},
	 "SIOCDIFADDR: Cannot assign requested address\n", 1, v0_down},
	{"IPv6 on a missing interface", {"nosuch", "inet6", "add", "2001:db8::5/64", "up"},
	 "SIOCSIFADDR: No such device\nSIOCGIFFLAGS: No such device\n", 1, v0_down},
	{"IPv6 off on the interface", {"v0", "inet6", "add", "2001:db8::5/64", "inet6", "del", "2001:db8::5/64", "up"},
	 "SIOCSIFADDR: Permission denied\nSIOCDIFADDR: Cannot assign requested address\n", 1, v0_up,
	 "sysctl -qw net.ipv6.conf.v0.disable_ipv6=1"},
	// Words that do not parse: the usage, nothing of the word done.
	{"an IPv6 address that does not parse", {"v0", "up", "inet6", "add", "2001:db8::g/64", "down"}, usage_out, 1, v0_up},
	{"an IPv6 prefix over 128", {"v0", "inet6", "add", "2001:db8::5/129"}, usage_out, 1, v0_down},
	{"an IPv4 address after inet6", {"v0", "inet6", "add", "10.0.0.1"}, usage_out, 1, v0_down},
	{"inet6 without a verb", {"v0", "inet6", "2001:db8::5/64"}, usage_out, 1, v0_down},

	// Refused to an unprivileged user, request by request; the run goes on.
	{"no permission", {"v0", "10.0.0.1", "netmask", "255.0.0.0", "up"},
	 "SIOCSIFADDR: Operation not permitted\nSIOCSIFFLAGS: Operation not permitted\n"
	 "SIOCSIFNETMASK: Operation not permitted\nSIOCSIFFLAGS: Operation not permitted\n",
	 0, v0_down, "", "v0", true},
	{"no permission for IPv6", {"v0", "inet6", "add", "2001:db8::5/64", "inet6", "del", "2001:db8::6/64"},
	 "SIOCSIFADDR: Operation not permitted\nSIOCDIFADDR: Operation not permitted\n", 1,
	 "inet6 2001:db8::6/64 scope global\n" + v0_down, "ip -6 addr add 2001:db8::6/64 dev v0", "v0", true},
	{"no permission for the link", {"v0", "mtu", "1400", "hw", "ether", "02:00:00:00:00:01", "-arp"},
	 "SIOCSIFMTU: Operation not permitted\nSIOCSIFHWADDR: Operation not permitted\nSIOCSIFFLAGS: Operation not permitted\n",
	 0, v0_down, "", "v0", true},
};

// Every case is checked. Those the emulator cannot pass on are collected in skipped and reported
// together at the end instead of stopping the loop.
TEST(Ifconfig, KernelState)
{
	std::string skipped;
	for (const Case &c : cases) {
		// Made inside the loop, so each case starts from its own namespace with only the pair and
		// its setup in it.
		NetNamespace ns;
		SKIP_UNLESS_NETNS(ns);
		// The setup is joined with && so that a failed setup step fails the assertion rather than
		// running the case on the wrong state.
		Result made = shell(veth_pair + (c.setup.empty() ? "" : " && " + c.setup));
		ASSERT_EQ(made.status, 0) << c.what << ": " << made.err;
		// Under emulation, cases with inet6 are skipped before running; the reason is recorded
		// with the case name.
		if (emulated() && std::find(c.args.begin(), c.args.end(), "inet6") != c.args.end()) {
			skipped += std::string("\n  ") + c.what + ": qemu hands the IPv6 address request on as an IPv4 one";
			continue;
		}
		// Unprivileged cases run as uid and gid 65534, so the kernel refuses each privileged
		// request on its own.
		Result r = c.as_nobody ? run_applet_as(65534, 65534, "ifconfig", c.args) : run_applet("ifconfig", c.args);
		// A case is skipped only if its output differs and looks like an untranslated request, so
		// emulator runs that behave as expected are still fully checked.
		if (emulated() && r.err != c.err && untranslated(r.err)) {
			skipped += std::string("\n  ") + c.what + ": " + r.err;
			continue;
		}
		EXPECT_EQ(r.err, c.err) << c.what;
		EXPECT_EQ(r.out, "") << c.what;
		EXPECT_EQ(r.status, c.status) << c.what;
		// The kernel's state is read back after the run, from the device the case names.
		EXPECT_EQ(shell(look(c.dev)).out, c.state) << c.what;
	}
	// Reached only after every case has run. It lists each skipped case with its reason.
	if (!skipped.empty())
		GTEST_SKIP() << "the emulator does not pass these requests to the kernel:" << skipped;
}

// A kernel without IPv6 refuses the second socket, as strace makes it: the
// run ends at the first inet6, after the words before it.
TEST(Ifconfig, AKernelWithoutIpv6)
{
	// The expected state is v0_up at mtu 1500: the "up" before inet6 was applied, and "mtu 1400"
	// after it was not.
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	// strace in the emulator would act on the emulator's own sockets, so the refusal would not
	// reach ifconfig's.
	SKIP_IF_EMULATED("strace would refuse the emulator's sockets, not the program's");
	if (shell("command -v strace").status != 0)
		GTEST_SKIP() << "strace is not installed (tests/setup installs it)";
	ASSERT_EQ(shell(veth_pair).status, 0);
	Result r = run_applet_without_ipv6("ifconfig", {"v0", "up", "inet6", "add", "2001:db8::5/64", "mtu", "1400"}, 2);
	EXPECT_EQ(r.err, "socket: Address family not supported by protocol\n");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(shell(look("v0")).out, v0_up);
}

// Both ends of the pair configured as a user would: each address, once up,
// brings the route to its network.
TEST(Ifconfig, ConnectedRoutes)
{
	// Three runs: v0 with an address and "up", v1 with an address alone, and an alias on v1. The
	// expected routes show that an address without "up" brings v1 up too, and that the alias's
	// address gets its own route on v1.
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	ASSERT_EQ(shell(veth_pair).status, 0);
	const std::vector<std::string> runs[] = {
		{"v0", "10.0.0.1", "netmask", "255.255.255.0", "up"},
		{"v1", "inet", "10.0.0.2", "netmask", "255.255.255.0"},
		{"v1:9", "172.16.0.2", "netmask", "255.255.0.0"},
	};
	for (const std::vector<std::string> &args : runs) {
		Result r = run_applet("ifconfig", args);
		// Under emulation, an untranslated request skips the whole test, since the routes below
		// depend on every run.
		if (emulated() && untranslated(r.err))
			GTEST_SKIP() << "the emulator does not pass this request to the kernel: " << r.err;
		EXPECT_EQ(r.err, "") << args[0];
		EXPECT_EQ(r.status, 0) << args[0];
	}
	// Until the carriers are up, the routes read "linkdown".
	ASSERT_TRUE(wait_until("ip link show v0 | grep -q LOWER_UP && ip link show v1 | grep -q LOWER_UP"));
	// Trailing spaces are trimmed so the text can be compared exactly. Only kernel-made routes of
	// table main are expected, one per address's network.
	EXPECT_EQ(shell("ip -4 route show table main | sed 's/ *$//'").out,
		  "10.0.0.0/24 dev v0 proto kernel scope link src 10.0.0.1\n"
		  "10.0.0.0/24 dev v1 proto kernel scope link src 10.0.0.2\n"
		  "172.16.0.0/16 dev v1 proto kernel scope link src 172.16.0.2\n");
}

// The requests as the kernel receives them, in order.
TEST(Ifconfig, RequestOrder)
{
	// Needs strace to trace ioctl calls only. Its log goes to descriptor 3, which is piped on,
	// while ifconfig's own output is discarded. sed keeps each request's SIOC name and tr joins
	// them with spaces, so each expected string ends in a space.
	if (shell("command -v strace").status != 0)
		GTEST_SKIP() << "strace is not installed (tests/setup installs it)";
	struct Order {
		std::vector<std::string> args;
		const char *requests;
	};
	// An empty string means no ioctl at all. For example, "nosuch up -arp" gives two flag reads
	// and no write: each read fails, so nothing is written after it.
	const Order cases[] = {
		{{"v0", "10.0.0.1", "netmask", "255.0.0.0", "up"},
		 "SIOCSIFADDR SIOCGIFFLAGS SIOCSIFFLAGS SIOCSIFNETMASK SIOCGIFFLAGS SIOCSIFFLAGS "},
		{{"v0:1", "10.1.0.2"}, "SIOCSIFADDR SIOCGIFFLAGS SIOCSIFFLAGS "},
		{{"v0:1-", "10.1.0.2"}, "SIOCSIFADDR "},
		{{"v0", "broadcast", "10.255.255.255", "-broadcast"},
		 "SIOCSIFBRDADDR SIOCGIFFLAGS SIOCSIFFLAGS SIOCGIFFLAGS SIOCSIFFLAGS "},
		{{"v0", "broadcast", "up"}, ""},
		{{"v0", "pointopoint", "default"}, ""},
		{{"v0", "dstaddr", "default", "metric", "1", "mtu", "abc", "hw", "ether", "02:00:00:00:00:01"},
		 "SIOCSIFDSTADDR SIOCSIFMETRIC SIOCSIFMTU SIOCSIFHWADDR "},
		{{"v0", "hw", "ether"}, ""},
		{{"v0", "hw", "ether", "02:00:00:00:00", "down"}, "SIOCGIFFLAGS SIOCSIFFLAGS "},
		{{"nosuch", "up", "-arp"}, "SIOCGIFFLAGS SIOCGIFFLAGS "},
		{{"v0", "netmask", "255.0.0.0", "netmask", "255.0.0.0"}, "SIOCSIFNETMASK "},
		{{"v0", "inet6", "add", "2001:db8::5/64", "up", "inet6", "del", "2001:db8::5/64"},
		 "SIOCGIFINDEX SIOCSIFADDR SIOCGIFFLAGS SIOCSIFFLAGS SIOCGIFINDEX SIOCDIFADDR "},
	};
	std::string skipped;
	for (const Order &c : cases) {
		// Checked before making the namespace, so skipped cases cost nothing and are listed at the
		// end.
		if (emulated() && std::find(c.args.begin(), c.args.end(), "inet6") != c.args.end()) {
			skipped += "\n  " + testing::PrintToString(c.args);
			continue;
		}
		NetNamespace ns;
		SKIP_UNLESS_NETNS(ns);
		ASSERT_EQ(shell(veth_pair).status, 0);
		std::string cmd = "strace -qq -e trace=ioctl -o /dev/fd/3 " + command("ifconfig");
		for (const std::string &a : c.args)
			cmd += " '" + a + "'";
		// Redirections apply left to right: descriptor 3 takes the pipe first, then stdout goes to
		// /dev/null and stderr follows it. Only strace's log reaches sed.
		cmd += " 3>&1 >/dev/null 2>&1 | sed -nE 's/^ioctl\\([0-9]+, (SIOC[A-Z]+),.*/\\1/p' | tr '\\n' ' '";
		EXPECT_EQ(shell(cmd).out, c.requests) << testing::PrintToString(c.args);
	}
	// Reported only after all other cases were checked; it lists the skipped word lists.
	if (!skipped.empty())
		GTEST_SKIP() << "qemu does not pass the IPv6 address requests on as they are:" << skipped;
}

}  // namespace

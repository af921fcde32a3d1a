// The rescue system booted: the PowerPC build on a 32-bit big-endian
// PowerPC kernel under qemu-system-ppc. Its /init runs each applet on the
// real kernel and prints command, output and status on the serial console;
// here they are checked against what the kernel must answer and against the
// host's own services, reached through a tap device in a network namespace
// of the test's own (nginx, an echo server).
//
// One boot serves every test of the suite; a test skips when the machine
// has no qemu-system-ppc, no kernel built, or no root for the namespace.
#include "harness.h"
#include "ppcsystem/scenario.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

using namespace harness;

namespace {

using Fields = std::map<std::string, std::string>;

struct Boot {
	std::string why_not;  // set: the system could not be booted here
	Result qemu;
	double seconds = 0;
	std::map<std::string, Fields> steps;
	std::map<std::string, std::string> meters;  // wget's progress as drawn on the console, by step
	std::string echoed, echoed6;  // size and digest of what each echo server received
	std::string access_log, access_log6;  // of the nginx on IPv4, and of the one on IPv6
	std::string table, stanza;  // porvane's files as the x86-64 build writes them
	Result native_unknown;      // porvane's report of an unknown database, on x86-64
};

Boot boot;

// "@ STEP KEY: VALUE" lines into boot.steps; the meter between its marks.
void parse(const std::string &console)
{
	std::istringstream lines(console);
	for (std::string line; std::getline(lines, line);) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line.compare(0, 2, "@ ") != 0)
			continue;
		size_t space = line.find(' ', 2), colon = line.find(": ", space);
		if (space == std::string::npos || colon == std::string::npos)
			continue;
		boot.steps[line.substr(2, space - 2)][line.substr(space + 1, colon - space - 1)] =
			scenario::unescaped(line.substr(colon + 2));
	}
	const std::string begin = "@@ meter ", end = "\n@@ meter-end\n";
	for (size_t from = 0, to; (from = console.find(begin, from)) != std::string::npos; from = to) {
		size_t name_end = console.find('\n', from);
		to = console.find(end, from);
		if (name_end == std::string::npos || to == std::string::npos || to < name_end)
			break;
		std::string step = console.substr(from + begin.size(), name_end - from - begin.size());
		boot.meters[step] = console.substr(name_end + 1, to - name_end - 1);
	}
}

std::string digest_text(const std::string &data)
{
	char text[64];
	snprintf(text, sizeof text, "%zu %016llx", data.size(),
		 static_cast<unsigned long long>(scenario::digest(data.data(), data.size())));
	return text;
}

std::string pseudo_random(size_t n, unsigned seed)
{
	std::string data(n, '\0');
	scenario::fill(reinterpret_cast<unsigned char *>(&data[0]), n, seed);
	return data;
}

// porvane of this machine's build on the rescue system's database.
void convert_natively()
{
	TempDir dir;
	write_file(dir / "vesslin.conf", read_file(std::string(RESCUE_SOURCE) + "/vesslin.conf"));
	write_file(dir / "db.stanza", read_file(std::string(RESCUE_SOURCE) + "/db.stanza"));
	Options o;
	std::string cd = "cd " + dir.path() + " && VESSLIN_CONFDIR=" + dir.path() + " exec " + porvane();
	shell(cd + " -f stanza -t table", o);
	shell(cd + " --from table --to back", o);
	boot.native_unknown = shell(cd + " -f stanza -t nowhere", o);
	// Its configuration stands in /etc/vesslin on the rescue system.
	for (size_t at; (at = boot.native_unknown.err.find(dir.path())) != std::string::npos;)
		boot.native_unknown.err.replace(at, dir.path().size(), "/etc/vesslin");
	boot.table = read_file(dir / "db.table");
	boot.stanza = read_file(dir / "back.stanza");
}

void start()
{
	if (shell("command -v qemu-system-ppc").status != 0) {
		boot.why_not = "no qemu-system-ppc (tests/setup installs it)";
		return;
	}
	if (access(RESCUE_INITRAMFS, R_OK) != 0) {
		boot.why_not = "no initramfs " RESCUE_INITRAMFS " (the build makes it with cpio)";
		return;
	}
	if (geteuid() != 0) {
		boot.why_not = "needs root for the tap device";
		return;
	}
	Result kernel = shell(std::string(RESCUE_SOURCE) + "/build-kernel --cached");
	if (kernel.status != 0) {
		boot.why_not = "no PowerPC kernel built yet (ctest's ppcsystem.Kernel builds it): " +
			       kernel.err.substr(0, kernel.err.find('\n'));
		return;
	}
	std::string vmlinux = kernel.out.substr(0, kernel.out.find('\n'));
	convert_natively();

	NetNamespace ns;
	if (!ns.entered()) {
		boot.why_not = "needs a private network namespace: " + ns.why_not();
		return;
	}
	Result tap = shell(std::string("ip tuntap add dev tap0 mode tap && ip addr add ") + scenario::host +
			   "/24 dev tap0 && ip link set tap0 up");
	if (tap.status != 0) {
		boot.why_not = "cannot make the tap device: " + tap.err;
		return;
	}
	// The IPv6-only link: the host's addresses there usable at once,
	// without duplicate address detection; one beyond it, on lo.
	Result tap6 = shell(std::string("ip tuntap add dev tap1 mode tap && ip -6 addr add ") + scenario::host6 + "/" +
			    scenario::prefix6 + " dev tap1 nodad && ip -6 addr add " + scenario::host6_link_local +
			    "/64 dev tap1 nodad && ip -6 addr add " + scenario::far6 + "/128 dev lo && ip link set tap1 up");
	if (tap6.status != 0) {
		boot.why_not = "cannot make the IPv6 tap device: " + tap6.err;
		return;
	}
	TempDir www;
	write_file(www / "fetch.bin", pseudo_random(scenario::fetch_size, scenario::fetch_seed));
	Nginx nginx(www.path(), scenario::host, scenario::http_port);
	if (!nginx.started()) {
		boot.why_not = nginx.why_not();
		return;
	}
	// Every IPv6 address of the host, the link-local one included.
	Nginx nginx6(www.path(), "::", scenario::http6_port);
	if (!nginx6.started()) {
		boot.why_not = nginx6.why_not();
		return;
	}
	std::string &echoed = boot.echoed;
	TcpServer echo(
		[&echoed](int fd) {
			std::string got = receive(fd, SIZE_MAX, 60000);
			echoed = digest_text(got);
			send_all(fd, got, 60000);
		},
		scenario::host, scenario::echo_port, 120000);
	std::string &echoed6 = boot.echoed6;
	TcpServer echo6(
		[&echoed6](int fd) {
			std::string got = receive(fd, SIZE_MAX, 60000);
			echoed6 = digest_text(got);
			send_all(fd, got, 60000);
		},
		scenario::far6, scenario::echo6_port, 120000);

	// The card is an e1000, not the machine's own sungem: when a frame
	// comes from the tap while the sungem's receive ring is full, qemu
	// holds it and stops reading the tap, and the sungem never asks for it
	// again when the driver hands the ring back; from then on no frame
	// reaches the guest. A loaded host, whose scheduler leaves the guest's
	// CPU waiting while the tap fills, is enough. The e1000 asks again as
	// soon as it has room. Its boot ROM is x86 code: none. Its link stays
	// up: qemu's e1000 takes the link down for half a second whenever the
	// driver restarts the negotiation, which after "ifconfig eth0 up" can
	// come after the link was reported, so that RUNNING came and went.
	Options o;
	o.timeout_ms = 150000;
	auto t0 = std::chrono::steady_clock::now();
	boot.qemu = shell("exec qemu-system-ppc -M mac99 -m 256 -vga none -nographic -no-reboot -kernel " + vmlinux +
				  " -initrd " RESCUE_INITRAMFS " -append 'console=ttyS0 rdinit=/init quiet'"
				  " -netdev tap,id=net0,ifname=tap0,script=no,downscript=no"
				  " -device e1000,romfile=,autonegotiation=off,netdev=net0,mac=" + std::string(scenario::card_mac) +
				  " -netdev tap,id=net1,ifname=tap1,script=no,downscript=no"
				  " -device e1000,romfile=,autonegotiation=off,netdev=net1,mac=" + scenario::card6_mac,
			  o);
	boot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	boot.access_log = nginx.access_log();
	boot.access_log6 = nginx6.access_log();
	// Kept beside the initramfs, for a look after a failure.
	write_file(RESCUE_CONSOLE_LOG, boot.qemu.out);
	parse(boot.qemu.out);
	std::cout << "qemu ran " << boot.seconds << " s; the kernel's uptime at /init: "
		  << boot.steps["boot"]["uptime"] << ", at the end: " << boot.steps["end"]["uptime"] << "\n";
}

class RescueSystem : public testing::Test {
protected:
	static void SetUpTestSuite() { start(); }

	void SetUp() override
	{
		if (!boot.why_not.empty())
			GTEST_SKIP() << boot.why_not;
	}

	// The value printed for a step, or a text saying it is missing.
	static std::string field(const std::string &step, const std::string &key)
	{
		auto s = boot.steps.find(step);
		if (s == boot.steps.end())
			return "<no step " + step + ">";
		auto f = s->second.find(key);
		return f == s->second.end() ? "<no " + key + " in " + step + ">" : f->second;
	}

	// The file fetched whole, its meter on the console, then a copy cut
	// short continued with a range, its last line starting with name (the
	// URL, cut to the room the meter gives it); access_log, the server's.
	static void expect_fetch_and_continue(const std::string &fetch, const std::string &more,
					      const std::string &name, const std::string &access_log);
};

// A step's output, error output and exit status.
struct RunCase {
	const char *step;
	std::string out, err;
	int status;
};

void expect_runs(const RunCase *begin, const RunCase *end)
{
	for (const RunCase *c = begin; c != end; c++) {
		SCOPED_TRACE(std::string(c->step) + ": " + boot.steps[c->step]["cmd"]);
		EXPECT_EQ(boot.steps[c->step]["out"], c->out);
		EXPECT_EQ(boot.steps[c->step]["err"], c->err);
		EXPECT_EQ(boot.steps[c->step]["status"], std::to_string(c->status));
	}
}

// A value the /init read back from the kernel.
struct StateCase {
	const char *step, *key;
	std::string value;
};

TEST_F(RescueSystem, BootsAndPowersOff)
{
	EXPECT_FALSE(boot.qemu.timed_out);
	EXPECT_EQ(boot.qemu.status, 0) << boot.qemu.err;
	EXPECT_NE(boot.qemu.out.find("\n@@ begin\n"), std::string::npos) << boot.qemu.out;
	EXPECT_NE(boot.qemu.out.find("\n@@ end\n"), std::string::npos) << boot.qemu.out;
	EXPECT_EQ(field("boot", "kernel").compare(0, 18, "Linux version 6.1."), 0) << field("boot", "kernel");
}

TEST_F(RescueSystem, Interfaces)
{
	const RunCase runs[] = {
		{"lo-up", "", "", 0},
		{"hw-ether", "", "", 0},
		{"eth0-up", "", "", 0},
		{"mtu-refused", "", "SIOCSIFMTU: Invalid argument\n", 0},
		{"eth0-down", "", "", 0},
		{"eth0-up-again", "", "", 0},
		{"alias", "", "", 0},
	};
	expect_runs(std::begin(runs), std::end(runs));
	const std::string mac = std::string("1 ") + scenario::set_mac;
	const StateCase states[] = {
		// UP, LOOPBACK, RUNNING; lo has no broadcast address.
		{"lo-up", "lo.flags", "0x49"},
		{"lo-up", "lo.addr", "127.0.0.1"},
		{"lo-up", "lo.netmask", "255.0.0.0"},
		{"lo-up", "lo.broadcast", "0.0.0.0"},
		{"lo-up", "lo.mtu", "65536"},
		// The new hardware address, while the card is still down.
		{"hw-ether", "eth0.flags", "0x1002"},
		{"hw-ether", "eth0.hwaddr", mac},
		{"hw-ether", "eth0.addr", "error: Cannot assign requested address"},
		// UP, BROADCAST, MULTICAST; RUNNING once the card has its link.
		{"eth0-link", "eth0.flags", "0x1043"},
		{"eth0-up", "eth0.addr", scenario::guest},
		{"eth0-up", "eth0.netmask", scenario::netmask},
		{"eth0-up", "eth0.broadcast", scenario::broadcast},
		{"eth0-up", "eth0.mtu", "1400"},
		{"eth0-up", "eth0.hwaddr", mac},
		{"mtu-refused", "eth0.mtu", "1400"},
		// down clears UP; the kernel then reports RUNNING no more.
		{"eth0-down", "eth0.flags", "0x1002"},
		{"eth0-down", "eth0.addr", scenario::guest},
		{"eth0-up-again", "eth0.flags", "0x1043"},
		// The alias: its own address; the mask's change moved its broadcast.
		{"alias", "eth0:1.flags", "0x1043"},
		{"alias", "eth0:1.addr", scenario::alias},
		{"alias", "eth0:1.netmask", scenario::netmask},
		{"alias", "eth0:1.broadcast", "10.0.3.255"},
		{"alias", "eth0:1.hwaddr", mac},
	};
	for (const StateCase &c : states)
		EXPECT_EQ(field(c.step, c.key), c.value) << c.step << " " << c.key;
	// Read at once, before or after the card's link came up (about a second).
	EXPECT_TRUE(field("eth0-up", "eth0.flags") == "0x1003" || field("eth0-up", "eth0.flags") == "0x1043")
		<< field("eth0-up", "eth0.flags");
	for (const char *step : {"eth0-up", "eth0-up-again"})
		EXPECT_EQ(field(step, "link").compare(0, 14, "running after "), 0) << step << ": " << field(step, "link");
}

// /proc/net/route as rows of fields; the padding of each line dropped.
using Rows = std::vector<std::vector<std::string>>;

Rows rows(const std::string &table)
{
	Rows out;
	std::istringstream lines(table);
	std::string line;
	std::getline(lines, line);
	while (std::getline(lines, line)) {
		std::istringstream words(line);
		std::vector<std::string> row;
		for (std::string w; words >> w;)
			row.push_back(w);
		out.push_back(row);
	}
	std::sort(out.begin(), out.end());
	return out;
}

// A row as the kernel prints it: addresses as the hexadecimal of the 32-bit
// word in the machine's order, which on big-endian PowerPC reads as the
// dotted address does (10.0.2.0 is 0A000200; x86-64 prints 0002000A).
// qemu's user mode shows a PowerPC program the host's table with each word
// swapped, but in lower case and without the padding to 127 columns.
std::vector<std::string> row(const char *iface, const char *dst, const char *gw, const char *flags,
			     const char *metric, const char *mask)
{
	return {iface, dst, gw, flags, "0", "0", metric, mask, "0", "0", "0"};
}

TEST_F(RescueSystem, Routes)
{
	const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT";
	EXPECT_EQ(field("alias", "route").substr(0, 128), header + std::string(127 - header.size(), ' ') + "\n");

	const auto lan = row("eth0", "0A000200", "00000000", "0001", "0", "FFFFFF00");
	const auto alias = row("eth0", "0A000300", "00000000", "0001", "0", "FFFFFF00");
	const auto deflt = row("eth0", "00000000", "0A000201", "0003", "0", "00000000");
	const auto net = row("eth0", "0A140000", "0A000201", "0003", "3", "FFFF0000");
	const auto net2 = row("eth0", "0A150000", "0A000201", "0003", "0", "FFFF0000");
	const auto reject = row("*", "0A1E0000", "00000000", "0201", "0", "FFFF0000");
	const auto host = row("eth0", "0A000263", "00000000", "0005", "0", "FFFFFFFF");
	struct TableCase {
		const char *step;
		Rows expected;
	};
	const TableCase tables[] = {
		{"alias", {lan, alias}},
		{"route-default", {lan, alias, deflt}},
		{"route-net", {lan, alias, deflt, net}},
		{"route-net2", {lan, alias, deflt, net, net2}},
		{"route-reject", {lan, alias, deflt, net, net2, reject}},
		{"route-host", {lan, alias, deflt, net, net2, reject, host}},
		{"route-del", {lan, alias, deflt, net2, reject, host}},
		{"route-user", {lan, alias, deflt, net2, reject, host}},
		{"route-flush-user", {lan, alias, deflt, net2, reject, host}},
		// Routes through a gateway go; reject and direct routes stay.
		{"route-flush", {lan, alias, reject, host}},
	};
	for (const TableCase &c : tables) {
		Rows expected = c.expected;
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(rows(field(c.step, "route")), expected) << c.step << "\n" << field(c.step, "route");
	}

	const RunCase runs[] = {
		{"route-default", "", "", 0},
		{"route-net", "", "", 0},
		{"route-net2", "", "", 0},
		{"route-reject", "", "", 0},
		{"route-host", "", "", 0},
		{"route-del", "", "", 0},
		{"route-del-missing", "", "SIOCDELRT: No such process\n", 7},
		{"route-unreachable-gw", "", "SIOCADDRT: Network is unreachable\n", 7},
		// The set-user-ID install drops to the user before asking.
		{"route-user", "", "SIOCADDRT: Operation not permitted\n", 7},
		{"route-flush-user", "", "SIOCDELRT: Operation not permitted\nSIOCDELRT: Operation not permitted\n", 7},
		{"route-flush", "", "", 0},
	};
	expect_runs(std::begin(runs), std::end(runs));
}

std::string times_masked(const std::string &out)
{
	static const std::regex time(R"(time=\d+\.\d ms)"), summary(R"(= \d+\.\d/\d+\.\d/\d+\.\d ms)");
	return std::regex_replace(std::regex_replace(out, time, "time=T ms"), summary, "= T/T/T ms");
}

TEST_F(RescueSystem, Ping)
{
	const std::string host = scenario::host;
	const std::string three = "PING " + host + " (" + host + "): 56 data bytes\n"
				  "64 bytes from " + host + ": icmp_seq=0 ttl=64 time=T ms\n"
				  "64 bytes from " + host + ": icmp_seq=1 ttl=64 time=T ms\n"
				  "64 bytes from " + host + ": icmp_seq=2 ttl=64 time=T ms\n"
				  "\n--- " + host + " ping statistics ---\n"
				  "3 packets transmitted, 3 packets received, 0% packet loss\n"
				  "round-trip min/avg/max = T/T/T ms\n";
	for (const char *step : {"ping-root", "ping-setuid"}) {
		EXPECT_EQ(times_masked(field(step, "out")), three) << step;
		EXPECT_EQ(field(step, "err"), "") << step;
		EXPECT_EQ(field(step, "status"), "0") << step;
	}
	const RunCase runs[] = {
		{"ping-user", "", "ping: permission denied. (are you root?)\n", 1},
	};
	expect_runs(std::begin(runs), std::end(runs));
	// Through the set-user-ID install: the raw socket was opened as root,
	// then every user id became the user's; the group was never root's.
	EXPECT_EQ(field("ping-setuid", "raw-socket-owner"), "0");
	EXPECT_EQ(field("ping-setuid", "uid"), "1000\t1000\t1000\t1000");
	EXPECT_EQ(field("ping-setuid", "gid"), "1000\t1000\t1000\t1000");
}

TEST_F(RescueSystem, Nc)
{
	const std::string sent = digest_text(pseudo_random(scenario::send_size, scenario::send_seed));
	EXPECT_EQ(field("nc-echo", "sent"), sent);
	EXPECT_EQ(boot.echoed, sent);
	EXPECT_EQ(field("nc-echo", "answer"), sent);
	EXPECT_EQ(field("nc-echo", "err"), "");
	EXPECT_EQ(field("nc-echo", "status"), "0");
	const RunCase runs[] = {
		{"nc-refused", "", "nc: connect: Connection refused\n", 1},
	};
	expect_runs(std::begin(runs), std::end(runs));
}

// The last redraw of a progress line, and the first.
std::string last_redraw(const std::string &err) { return err.substr(err.rfind('\r') + 1); }
std::string first_redraw(const std::string &err)
{
	size_t from = err.find('\r') + 1;
	return err.substr(from, err.find('\r', from) - from);
}

void RescueSystem::expect_fetch_and_continue(const std::string &fetch, const std::string &more,
					     const std::string &name, const std::string &access_log)
{
	SCOPED_TRACE(fetch + ", " + more);
	const std::string whole = pseudo_random(scenario::fetch_size, scenario::fetch_seed);
	EXPECT_EQ(field(fetch, "status"), "0");
	EXPECT_EQ(field(fetch, "out"), "");
	EXPECT_EQ(field(fetch, "file"), digest_text(whole));
	// The meter, drawn on the serial console, which has no size: 80 columns.
	EXPECT_EQ(first_redraw(boot.meters[fetch]), "fetch.bin              0% |" + std::string(29, ' ') + "|     0       --:-- ETA");
	EXPECT_EQ(last_redraw(boot.meters[fetch]), "fetch.bin            100% |" + std::string(29, '*') + "|   292 KB    00:00 ETA");

	EXPECT_EQ(field(more, "before"), digest_text(whole.substr(0, scenario::part_size)));
	EXPECT_EQ(field(more, "status"), "0");
	EXPECT_EQ(field(more, "file"), digest_text(whole));
	EXPECT_EQ(last_redraw(field(more, "err")), name + " 100% |" + std::string(29, '*') + "|   172 KB    00:00 ETA");
	EXPECT_NE(access_log.find("\"bytes=" + std::to_string(scenario::part_size) + "-\" 206\n"), std::string::npos)
		<< access_log;
}

TEST_F(RescueSystem, Wget)
{
	expect_fetch_and_continue("wget-fetch", "wget-continue", "http://" + std::string(scenario::host) + "     ",
				  boot.access_log);

	const RunCase runs[] = {
		{"wget-404", "", "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n", 1},
	};
	expect_runs(std::begin(runs), std::end(runs));
	EXPECT_EQ(field("wget-404", "file"), "missing: No such file or directory");
}

// eth1, on a link where the guest has no IPv4 address: an address and a
// default route set by hand, then ping, wget and nc over them, and wget
// from the host's link-local address with its zone.
TEST_F(RescueSystem, Ipv6OnlyLink)
{
	const std::string host6 = scenario::host6;
	const RunCase runs[] = {
		{"eth1-inet6", "", "", 0},
		{"route6-default", "", "", 0},
		// A link-local gateway needs its device.
		{"route6-link-local-gw", "", "SIOCADDRT: Invalid argument\n", 7},
	};
	expect_runs(std::begin(runs), std::end(runs));
	EXPECT_EQ(field("eth1-inet6", "accept_dad.all"), "0");
	EXPECT_EQ(field("eth1-inet6", "accept_dad.eth1"), "0");
	EXPECT_EQ(field("eth1-inet6", "link").compare(0, 14, "running after "), 0) << field("eth1-inet6", "link");
	EXPECT_EQ(field("eth1-inet6", "eth1.flags"), "0x1043");
	EXPECT_EQ(field("eth1-inet6", "eth1.addr"), "error: Cannot assign requested address");
	// The address with its prefix (0x40), permanent (0x80), not tentative.
	static const std::regex guest(R"((^|\n)20010db8000600000000000000000015 [0-9a-f]{2} 40 00 80 +eth1\n)");
	EXPECT_TRUE(std::regex_search(field("eth1-inet6", "if_inet6"), guest)) << field("eth1-inet6", "if_inet6");
	// The default route through the host, with the kernel's metric (1024)
	// and the gateway flag, as /proc/net/ipv6_route shows it: destination
	// and prefix, source and prefix, gateway, metric, then two counts.
	static const std::regex route(
		R"((^|\n)0{32} 00 0{32} 00 20010db8000600000000000000000001 00000400 [0-9a-f]{8} [0-9a-f]{8} 00000003 +eth1\n)");
	EXPECT_TRUE(std::regex_search(field("route6-default", "ipv6_route"), route)) << field("route6-default", "ipv6_route");

	EXPECT_EQ(times_masked(field("ping6", "out")), "PING " + host6 + " (" + host6 + "): 56 data bytes\n"
			  "64 bytes from " + host6 + ": icmp_seq=0 ttl=64 time=T ms\n"
			  "64 bytes from " + host6 + ": icmp_seq=1 ttl=64 time=T ms\n"
			  "64 bytes from " + host6 + ": icmp_seq=2 ttl=64 time=T ms\n"
			  "\n--- " + host6 + " ping statistics ---\n"
			  "3 packets transmitted, 3 packets received, 0% packet loss\n"
			  "round-trip min/avg/max = T/T/T ms\n");
	EXPECT_EQ(field("ping6", "err"), "");
	EXPECT_EQ(field("ping6", "status"), "0");

	expect_fetch_and_continue("wget6-fetch", "wget6-continue", "http://[2001:db8:7::", boot.access_log6);

	const std::string sent = digest_text(pseudo_random(scenario::send_size, scenario::send_seed));
	EXPECT_EQ(boot.echoed6, sent);
	EXPECT_EQ(field("nc6-echo", "answer"), sent);
	EXPECT_EQ(field("nc6-echo", "err"), "");
	EXPECT_EQ(field("nc6-echo", "status"), "0");

	const RunCase zone[] = {{"wget6-zone", "", "", 0}};
	expect_runs(std::begin(zone), std::end(zone));
	EXPECT_EQ(field("wget6-zone", "file"), digest_text(pseudo_random(scenario::fetch_size, scenario::fetch_seed)));
	EXPECT_EQ(std::count(boot.access_log6.begin(), boot.access_log6.end(), '\n'), 3) << boot.access_log6;
}

TEST_F(RescueSystem, Porvane)
{
	ASSERT_FALSE(boot.table.empty());
	const RunCase runs[] = {
		{"porvane-to-table", "", "", 0},
		{"porvane-back", "", "", 0},
		// In the same words as on x86-64.
		{"porvane-unknown", "", boot.native_unknown.err, 1},
	};
	expect_runs(std::begin(runs), std::end(runs));
	EXPECT_NE(boot.native_unknown.err.find("vesslin-porvane:97 (main): Cannot initialize second Vesslin database\n"),
		  std::string::npos);
	// The same bytes as the x86-64 build writes, and back to the original.
	EXPECT_EQ(field("porvane-to-table", "db.table"), boot.table);
	EXPECT_EQ(field("porvane-back", "back.stanza"), read_file(std::string(RESCUE_SOURCE) + "/db.stanza"));
	EXPECT_EQ(boot.stanza, read_file(std::string(RESCUE_SOURCE) + "/db.stanza"));
}

}  // namespace

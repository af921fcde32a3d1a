// nc and wget reach a name of both families through a router whose
// firewall silently drops one of them, as a broken tunnel or a captive
// network does: the attempts race, so the working family connects at once
// instead of after the kernel's two minutes of retries on the first
// address. Each server answers with the address it was reached at. The
// names come from the test's own hosts file; curl meets every setup as a
// peer, and where it connects, nc and wget must too.
#include "harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace harness;

namespace {

// Here 10.35.1.2 and 2001:db8:35:1::2; the router 10.35.1.1 and
// 2001:db8:35:1::1 on this side, 10.35.2.1 and 2001:db8:35:2::1 on the
// server's; the server 10.35.2.2 to .4 and 2001:db8:35:2::2 to ::4, nothing
// listening on the last of each. Every link-local address (which the router
// needs to ask for the neighbours it forwards to) and every IPv6 address is
// added without duplicate address detection, so that nothing waits for it.
// Refused here by a route, so that the connection fails at once with no
// packet sent: 10.35.9.0/24, unreachable ("No route to host"), and
// 2001:db8:35:9::/64, prohibited ("Permission denied").
const char hosts[] =
	"10.35.2.2 both.race.test\n"
	"2001:db8:35:2::2 both.race.test\n"
	"10.35.2.2 fours.race.test\n"
	"10.35.2.3 fours.race.test\n"
	"2001:db8:35:2::2 fours.race.test\n"
	"2001:db8:35:2::2 sixes.race.test\n"
	"2001:db8:35:2::3 sixes.race.test\n"
	"10.35.2.2 sixes.race.test\n"
	"10.35.2.4 refused.race.test\n"
	"2001:db8:35:2::4 refused.race.test\n"
	"10.35.9.1 refused-last.race.test\n"
	"2001:db8:35:2::4 refused-last.race.test\n"
	"10.35.9.1 routed-out.race.test\n"
	"10.35.9.2 routed-out.race.test\n"
	"2001:db8:35:9::1 routed-out.race.test\n";
const char *const listening[] = {"10.35.2.2", "10.35.2.3", "2001:db8:35:2::2", "2001:db8:35:2::3"};
const char port[] = "8035";

struct Row {
	const char *what;
	const char *dropped;  // the family the router drops: "ipv4", "ipv6" or none
	const char *name;
	const char *reached;  // the address that answers, or none
	const char *error;    // otherwise the system's text for the failure
};

// A run ends well within this, against the two minutes and more of the
// kernel's retries on an address that never answers (bench/connect_race
// gives the real times, a fraction of a second).
constexpr auto quick = std::chrono::seconds(10);

class ConnectRace : public testing::Test {
protected:
	void SetUp() override
	{
		SKIP_UNLESS_NETNS(net_);
		SKIP_UNLESS_MOUNTNS(mnt_);
		SKIP_UNLESS_HOSTS(mnt_, hosts);
		if (shell("command -v nft").status != 0)
			GTEST_SKIP() << "needs nft (nftables) for the router's firewall";
		ASSERT_EQ(router_.why_not(), "");
		ASSERT_EQ(server_.why_not(), "");
		Result here = shell("ip link add c0 type veth peer name r0 netns " + router_.pid() +
				    " && ip link set c0 addrgenmode none && ip addr add 10.35.1.2/24 dev c0"
				    " && ip addr add 2001:db8:35:1::2/64 dev c0 nodad && ip addr add fe80::2/64 dev c0 nodad"
				    " && ip link set c0 up"
				    " && ip route add default via 10.35.1.1 && ip -6 route add default via 2001:db8:35:1::1"
				    " && ip route add unreachable 10.35.9.0/24 && ip -6 route add prohibit 2001:db8:35:9::/64");
		ASSERT_EQ(here.status, 0) << here.err;
		Result router = router_.run(
			"ip link set r0 addrgenmode none && ip addr add 10.35.1.1/24 dev r0"
			" && ip addr add 2001:db8:35:1::1/64 dev r0 nodad && ip addr add fe80::1/64 dev r0 nodad"
			" && ip link set r0 up"
			" && ip link add r1 type veth peer name s0 netns " + server_.pid() +
			" && ip link set r1 addrgenmode none && ip addr add 10.35.2.1/24 dev r1"
			" && ip addr add 2001:db8:35:2::1/64 dev r1 nodad && ip addr add fe80::1/64 dev r1 nodad"
			" && ip link set r1 up"
			" && sysctl -qw net.ipv4.ip_forward=1 && sysctl -qw net.ipv6.conf.all.forwarding=1"
			" && nft \"add table inet race; add chain inet race forward { type filter hook forward priority 0; }\"");
		ASSERT_EQ(router.status, 0) << router.err;
		std::string server = "ip link set s0 addrgenmode none";
		for (const char *address : {"10.35.2.2/24", "10.35.2.3/24", "10.35.2.4/24"})
			server += std::string(" && ip addr add ") + address + " dev s0";
		for (const char *address : {"fe80::2/64", "2001:db8:35:2::2/64", "2001:db8:35:2::3/64", "2001:db8:35:2::4/64"})
			server += std::string(" && ip addr add ") + address + " dev s0 nodad";
		Result far = server_.run(server + " && ip link set s0 up && ip route add default via 10.35.2.1"
						  " && ip -6 route add default via 2001:db8:35:2::1");
		ASSERT_EQ(far.status, 0) << far.err;
		// Until both links have their carriers, a first packet is lost
		// and the race would go to the other family.
		ASSERT_TRUE(wait_until("ip link show c0 | grep -q LOWER_UP && nsenter -t " + server_.pid() +
				       " -n ip link show s0 | grep -q LOWER_UP"));
		// A proxy from the environment would take the connection elsewhere.
		unsetenv("http_proxy");
	}

	// From now on the router drops, without a word, every packet of the
	// family ("ipv4" or "ipv6") that it would forward; nothing with null.
	void drop(const char *family)
	{
		std::string rules = "nft flush chain inet race forward";
		if (family)
			rules += std::string(" && nft add rule inet race forward meta nfproto ") + family + " drop";
		Result r = router_.run(rules);
		ASSERT_EQ(r.status, 0) << r.err;
	}

	// A server on each listening address for one connection, which it
	// answers at once with that address, then reads to the client's end.
	std::vector<std::unique_ptr<TcpServer>> serve()
	{
		std::vector<std::unique_ptr<TcpServer>> servers;
		bool entered = server_.there([&] {
			for (const char *address : listening)
				servers.push_back(std::make_unique<TcpServer>(
					[address](int fd) {
						send_all(fd, "HTTP/1.0 200 OK\r\nContent-Length: " +
								     std::to_string(strlen(address)) + "\r\n\r\n" + address);
						receive(fd);
					},
					address, atoi(port), 20000));
		});
		EXPECT_TRUE(entered) << "cannot enter the server's namespace";
		return servers;
	}

	// Each row with curl, nc and wget: the address that answered, or the
	// error, within a few seconds.
	void expect_rows(const std::vector<Row> &rows)
	{
		const bool have_curl = shell("command -v curl").status == 0;
		const std::string response = "HTTP/1.0 200 OK\r\nContent-Length: ";
		for (const Row &row : rows) {
			drop(row.dropped);
			const std::string url = std::string("http://") + row.name + ":" + port + "/";
			const std::string body = row.reached ? row.reached : "";
			const std::string error = row.reached ? "" : std::string(": ") + row.error + "\n";
			if (have_curl) {
				auto servers = serve();
				Result r = shell("curl -sS --max-time 20 " + url);
				EXPECT_EQ(r.status == 0, row.reached != nullptr) << "curl, " << row.what << ": " << r.err;
				// Where one family is dropped, curl reaches the same address.
				if (row.dropped)
					EXPECT_EQ(r.out, body) << "curl, " << row.what;
			}
			for (const char *applet : {"nc", "wget"}) {
				const std::string what = std::string(applet) + ", " + row.what;
				auto servers = serve();
				Options opt;
				opt.input = "GET / HTTP/1.0\r\n\r\n";
				opt.timeout_ms = 30000;
				auto start = std::chrono::steady_clock::now();
				Result r = applet == std::string("nc") ? run_applet("nc", {row.name, port}, opt)
								       : run_applet("wget", {"-q", "-O", "-", url}, opt);
				auto took = std::chrono::steady_clock::now() - start;
				ASSERT_FALSE(r.timed_out) << what;
				EXPECT_LT(took, quick) << what;
				if (applet == std::string("nc")) {
					EXPECT_EQ(r.out, row.reached ? response + std::to_string(body.size()) + "\r\n\r\n" + body : "")
						<< what;
					EXPECT_EQ(r.err, row.reached ? "" : "nc: connect" + error) << what;
				} else {
					EXPECT_EQ(r.out, body) << what;
					EXPECT_EQ(r.err, row.reached ? "" : "wget: connect(" + std::string(row.name) + ")" + error)
						<< what;
				}
				EXPECT_EQ(r.status, row.reached ? 0 : 1) << what;
			}
		}
	}

	NetNamespace net_;
	MountNamespace mnt_;
	Beside router_, server_;
};

// The working family connects whichever is dropped; with both working, the
// IPv4 address is taken, as it always was. A dropped family's second
// address costs nothing more: the families take turns.
TEST_F(ConnectRace, TheWorkingFamilyConnects)
{
	expect_rows(
		{
			{"both families working", nullptr, "both.race.test", "10.35.2.2", nullptr},
			{"IPv4 dropped", "ipv4", "both.race.test", "2001:db8:35:2::2", nullptr},
			{"IPv6 dropped", "ipv6", "both.race.test", "10.35.2.2", nullptr},
			{"IPv4 dropped, two IPv4 addresses", "ipv4", "fours.race.test", "2001:db8:35:2::2", nullptr},
			{"IPv6 dropped, two IPv6 addresses", "ipv6", "sixes.race.test", "10.35.2.2", nullptr},
		});
}

// When no address connects, the error is that of the last attempt to fail.
// Each of these fails at once, so the last to fail is the last tried: the
// third address of routed-out.race.test is its second IPv4 one, as the
// families take turns.
TEST_F(ConnectRace, TheLastFailureIsReported)
{
	expect_rows(
		{
			{"every address refusing", nullptr, "refused.race.test", nullptr, "Connection refused"},
			{"an unreachable address, then one refusing", nullptr, "refused-last.race.test", nullptr,
			 "Connection refused"},
			{"two unreachable IPv4 addresses, a prohibited IPv6 one", nullptr, "routed-out.race.test", nullptr, "No route to host"},
		});
}

}  // namespace

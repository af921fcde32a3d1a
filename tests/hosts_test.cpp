// Host names from /etc/hosts, as a rescue system without a name server
// resolves them. The test's own hosts file is bound over /etc/hosts in a
// private mount namespace, inside a private network namespace whose only
// name server (127.0.0.1) does not answer: nothing leaves the machine.
#include "harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <unistd.h>

using namespace harness;

namespace {

const char hosts[] =
	"# hosts of the test\n"
	"127.0.0.1\tlocalhost\n"
	"127.0.0.1   peer.rescue.test\tpeer-alias  # a comment\n"
	"#127.0.0.1 commented-out.test\n"
	"127.0.0.1 twice.test\n"
	"127.0.0.2 twice.test elsewhere.test\n"
	// Of both families, the IPv6 address first in the file; beside the
	// IPv4 one nothing listens on another; nothing listens on ::1.
	"2001:db8:28::1 v6only.test\n"
	"2001:db8:28::1 both.test\n"
	"127.0.0.1 both.test\n"
	"2001:db8:28::1 v4refused.test\n"
	"127.0.0.2 v4refused.test\n"
	"::1 v6refused.test\n"
	"127.0.0.1 v6refused.test\n";

class Hosts : public testing::Test {
protected:
	void SetUp() override
	{
		SKIP_UNLESS_NETNS(net_);
		SKIP_UNLESS_MOUNTNS(mnt_);
		SKIP_UNLESS_HOSTS(mnt_, hosts);
		// A proxy from the environment would take the connection elsewhere.
		unsetenv("http_proxy");
	}

	NetNamespace net_;
	MountNamespace mnt_;
};

// The server listens on 127.0.0.1; nothing listens on 127.0.0.2.
enum class Outcome { reached, refused, unresolved };

struct Case {
	const char *name;
	Outcome outcome;
};

const Case cases[] = {
	{"peer.rescue.test", Outcome::reached},
	{"peer-alias", Outcome::reached},
	{"localhost", Outcome::reached},
	{"twice.test", Outcome::reached},  // the first line that names it
	{"elsewhere.test", Outcome::refused},
	{"commented-out.test", Outcome::unresolved},
	{"missing.test", Outcome::unresolved},
};

TEST_F(Hosts, NcConnectsByName)
{
	for (const Case &c : cases) {
		std::string got;
		TcpServer server([&](int fd) {
			got = receive(fd);
			send_all(fd, "hello " + got);
		});
		Options opt;
		opt.input = "nc\n";
		Result r = run_applet("nc", {c.name, server.port_text()}, opt);
		const std::string err[] = {"", "nc: connect: Connection refused\n",
					   std::string("nc: cannot resolve ") + c.name + "\n"};
		bool reached = c.outcome == Outcome::reached;
		EXPECT_EQ(r.out, reached ? "hello nc\n" : "") << c.name;
		EXPECT_EQ(r.err, err[static_cast<int>(c.outcome)]) << c.name;
		EXPECT_EQ(r.status, reached ? 0 : 1) << c.name;
	}
}

TEST_F(Hosts, WgetFetchesByName)
{
	for (const Case &c : cases) {
		std::string request;
		TcpServer server([&](int fd) {
			while (request.find("\r\n\r\n") == std::string::npos) {
				std::string part = receive(fd, 1, 10000);
				if (part.empty())
					return;
				request += part;
			}
			send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n");
		});
		std::string url = std::string("http://") + c.name + ":" + server.port_text() + "/file";
		Result r = run_applet("wget", {"-q", "-O", "-", url});
		if (r.err == "wget: not available in this build yet\n")
			GTEST_SKIP() << "wget is not built yet";
		const std::string err[] = {"", std::string("wget: connect(") + c.name + "): Connection refused\n",
					   std::string("wget: cannot resolve ") + c.name + "\n"};
		bool reached = c.outcome == Outcome::reached;
		EXPECT_EQ(r.out, reached ? "hello\n" : "") << c.name;
		EXPECT_EQ(r.err, err[static_cast<int>(c.outcome)]) << c.name;
		EXPECT_EQ(r.status, reached ? 0 : 1) << c.name;
		// The name, not the address, goes to the server.
		if (reached)
			EXPECT_NE(request.find(std::string("\r\nHost: ") + c.name + ":" + server.port_text() + "\r\n"),
				  std::string::npos)
				<< request;
	}
}

// A name's IPv4 addresses are tried first, then its IPv6 ones; but on a
// machine that has IPv6 addresses of its own and no IPv4 address besides
// loopback, IPv6 first. The next is tried when one refuses. A server on
// 127.0.0.1 and one on 2001:db8:28::1 (this side's end of an IPv6 link)
// tell which was reached.
TEST_F(Hosts, AddressesOfBothFamiliesInTurn)
{
	Ipv6Link link;
	ASSERT_TRUE(link.made()) << link.why_not();
	struct Row {
		bool dual_stack;  // 10.28.0.1 on the link too
		const char *name;
		const char *reached;
	};
	const Row rows[] = {
		{false, "v6only.test", "ipv6"},
		{false, "both.test", "ipv6"},
		{false, "v6refused.test", "ipv4"},
		{false, "v4refused.test", "ipv6"},
		{false, "peer.rescue.test", "ipv4"},
		{true, "v6only.test", "ipv6"},
		{true, "both.test", "ipv4"},
		{true, "v6refused.test", "ipv4"},
		{true, "v4refused.test", "ipv6"},
		{true, "peer.rescue.test", "ipv4"},
	};
	for (const char *applet : {"nc", "wget"}) {
		for (const Row &row : rows) {
			const std::string what = std::string(applet) + " " + row.name + (row.dual_stack ? " dual-stack" : "");
			if (row.dual_stack)
				ASSERT_EQ(shell("ip addr replace 10.28.0.1/24 dev near6").status, 0);
			else
				shell("ip addr del 10.28.0.1/24 dev near6 2>/dev/null");
			const unsigned port = free_port();
			std::unique_ptr<TcpServer> servers[2];
			const char *families[] = {"ipv4", "ipv6"}, *addresses[] = {"127.0.0.1", "2001:db8:28::1"};
			for (int i = 0; i < 2; i++) {
				const std::string family = families[i];
				servers[i] = std::make_unique<TcpServer>([family](int fd) {
					std::string request;
					while (request.find("\r\n\r\n") == std::string::npos) {
						std::string part = receive(fd, 1, 10000);
						if (part.empty())
							return;
						request += part;
					}
					send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + family);
				}, addresses[i], port, 10000);
			}
			Options opt;
			opt.input = "GET / HTTP/1.1\r\n\r\n";
			const std::string port_text = std::to_string(port);
			Result r = applet == std::string("nc")
					   ? run_applet("nc", {row.name, port_text}, opt)
					   : run_applet("wget", {"-q", "-O", "-", std::string("http://") + row.name + ":" + port_text + "/"});
			const std::string body = std::string(row.reached);
			EXPECT_EQ(r.out, applet == std::string("nc") ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + body
								       : body)
				<< what;
			EXPECT_EQ(r.err, "") << what;
			EXPECT_EQ(r.status, 0) << what;
		}
	}
}

}  // namespace

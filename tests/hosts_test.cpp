// Host names from /etc/hosts, as a rescue system without a name server
// resolves them. The test's own hosts file is bound over /etc/hosts in a
// private mount namespace, inside a private network namespace whose only
// name server (127.0.0.1) does not answer: nothing leaves the machine.
#include "harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

using namespace harness;

namespace {

const char hosts[] =
	"# hosts of the test\n"
	"127.0.0.1\tlocalhost\n"
	"127.0.0.1   peer.rescue.test\tpeer-alias  # a comment\n"
	"#127.0.0.1 commented-out.test\n"
	"127.0.0.1 twice.test\n"
	"127.0.0.2 twice.test elsewhere.test\n";

// The files bound over those in /etc; a failed lookup waits one second at
// most for the silent name server.
const std::pair<const char *, const char *> etc_files[] = {
	{"hosts", hosts},
	{"resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"},
	{"nsswitch.conf", "hosts: files dns\n"},
};

class Hosts : public testing::Test {
protected:
	void SetUp() override
	{
		SKIP_UNLESS_NETNS(net_);
		SKIP_UNLESS_MOUNTNS(mnt_);
		for (const auto &[name, text] : etc_files)
			if (!mnt_.show(text, std::string("/etc/") + name))
				GTEST_SKIP() << "cannot bind a file over /etc/" << name;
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

}  // namespace

// nc against real servers on loopback.
#include "harness.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace harness;

namespace {

const std::string nc_usage = usage("nc [IP] [port]\n\nNetcat opens a pipe to IP:port\n");

TEST(Nc, WrongArgumentsShowTheUsage)
{
	const std::vector<std::string> cases[] = {{}, {"127.0.0.1"}, {"-l", "80"}, {"-", "80"}, {"-h", "x", "y"}};
	for (const auto &args : cases) {
		Result r = run_applet("nc", args);
		EXPECT_EQ(r.err, nc_usage) << testing::PrintToString(args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 1);
	}
}

// The server reads to the end of nc's input, then answers: nc shut its
// sending side at its end of input and still copies the answer. A
// server that never sees that end says so once it gives up waiting.
TEST(Nc, PipesBothWaysAndHalfClosesAtEndOfInput)
{
	struct Case {
		const char *host;
		const char *port_prefix;  // leading zeros: still decimal
		const char *trailing;
		const char *server = "127.0.0.1";
	};
	const Case cases[] = {{"127.0.0.1", "", nullptr}, {"localhost", "0", nullptr},
			      {"127.1", "00", "ignored-extra-argument"}, {"::1", "", nullptr, "::1"},
			      {"0:0:0:0:0:0:0:1", "0", nullptr, "::1"}, {"::1%lo", "", nullptr, "::1"}};
	for (const Case &c : cases) {
		std::string got;
		TcpServer server([&](int fd) {
			got = receive(fd);
			char more;
			const bool ended = recv(fd, &more, 1, MSG_DONTWAIT) == 0;
			send_all(fd, ended ? "reply to " + std::to_string(got.size()) + " bytes\n" : "no end of input\n");
		}, c.server, 0, 20000);
		std::vector<std::string> args{c.host, c.port_prefix + server.port_text()};
		if (c.trailing)
			args.push_back(c.trailing);
		Options opt;
		opt.input = "hello\nworld\n";
		Result r = run_applet("nc", args, opt);
		EXPECT_EQ(got, "hello\nworld\n") << c.host;
		EXPECT_EQ(r.out, "reply to 12 bytes\n") << c.host;
		EXPECT_EQ(r.err, "") << c.host;
		EXPECT_EQ(r.status, 0) << c.host;
	}
}

// Both directions at once, far more than one buffer each, with binary data.
TEST(Nc, LargeTransfersArriveWhole)
{
	const std::string up = random_bytes(24 << 20, 1), down = random_bytes(24 << 20, 2);
	std::string got;
	TcpServer server([&](int fd) { got = exchange(fd, down); });
	Options opt;
	opt.input = up;
	Result r = run_applet("nc", {"127.0.0.1", server.port_text()}, opt);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(got == up) << "server got " << got.size() << " of " << up.size() << " bytes";
	EXPECT_TRUE(r.out == down) << "stdout got " << r.out.size() << " of " << down.size() << " bytes";
}

// A stdin closed at start reads as empty: nc ends its sending side and
// copies the server's output. The connection never takes descriptor 0,
// whatever looking up the host word opened and closed before.
TEST(Nc, StdinClosedAtStartOnlyCopiesFromTheServer)
{
	const std::pair<const char *, const char *> hosts[] = {
		{"127.0.0.1", "127.0.0.1"}, {"localhost", "127.0.0.1"}, {"::1", "::1"}, {"::1%lo", "::1"}};
	for (const auto &[word, address] : hosts) {
		std::string got = "unset";
		TcpServer server([&](int fd) {
			send_all(fd, "greeting\n");
			shutdown(fd, SHUT_WR);
			got = receive(fd);
		}, address, 0, 20000);
		Options opt;
		opt.start_closed = 1 << 0;
		Result r = run_applet("nc", {word, server.port_text()}, opt);
		EXPECT_EQ(r.out, "greeting\n") << word;
		EXPECT_EQ(r.err, "") << word;
		EXPECT_EQ(r.status, 0) << word;
	}
}

// Started without stdout, nc never takes that number for its connection:
// the server's data is not sent back to it, and the failed write is an
// error, also on a system without /dev/null (a private /dev of the test's
// own, empty). Without stderr, only the messages are lost.
TEST(Nc, StdoutOrStderrClosedAtStartIsNotTheConnection)
{
	const std::string upload = "upload\n";
	const struct {
		unsigned closed;
		const char *err;
		int status;
		bool without_dev_null = false;
	} cases[] = {{1 << 1, "nc: write: Bad file descriptor\n", 1},
		     {1 << 2, "", 0},
		     {1 << 1, "nc: write: Bad file descriptor\n", 1, true}};
	for (const auto &c : cases) {
		std::string got = "unset";
		Result r;
		std::unique_ptr<MountNamespace> mounts;
		if (c.without_dev_null) {
			mounts = std::make_unique<MountNamespace>();
			SKIP_UNLESS_MOUNTNS(*mounts);
			ASSERT_TRUE(mounts->mount_tmpfs("/dev", 1 << 16));
			ASSERT_NE(access("/dev/null", F_OK), 0);
		}
		{
			TcpServer server([&](int fd) {
				send_all(fd, "greeting\n");
				got = receive(fd);
			});
			Options opt;
			opt.input = upload;
			opt.start_closed = c.closed;
			r = run_applet("nc", {"127.0.0.1", server.port_text()}, opt);
		}
		EXPECT_FALSE(r.timed_out) << c.closed;
		EXPECT_EQ(got.find("greeting"), std::string::npos) << c.closed;
		EXPECT_EQ(upload.compare(0, got.size(), got), 0) << got;
		EXPECT_EQ(r.err, c.err) << c.closed;
		EXPECT_EQ(r.status, c.status) << c.closed;
		EXPECT_EQ(r.out, c.closed & 2 ? "" : "greeting\n");
	}
}

// After its end of input nc only waits for the server, using no CPU time.
TEST(Nc, DoesNotSpinAfterEndOfInput)
{
	TcpServer server([](int fd) {
		receive(fd);
		usleep(1500 * 1000);
		send_all(fd, "late\n");
	});
	Result r = run_applet("nc", {"127.0.0.1", server.port_text()});
	EXPECT_EQ(r.out, "late\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_LT(r.cpu_seconds, 0.3);
}

// In a namespace of its own nothing listens and no name server answers.
TEST(Nc, Failures)
{
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	struct Case {
		std::vector<std::string> args;
		const char *err;
	};
	const Case cases[] = {
		{{"127.0.0.1", "9"}, "nc: connect: Connection refused\n"},
		{{"127.0.0.1", "http"}, "nc: port http is not in 1..65535\n"},
		{{"no-such-host.invalid", "80"}, "nc: cannot resolve no-such-host.invalid\n"},
		// Refused before the name is looked up: no port 80 for 65616.
		{{"127.0.0.1", "65616"}, "nc: port 65616 is not in 1..65535\n"},
		{{"no-such-host.invalid", "65536"}, "nc: port 65536 is not in 1..65535\n"},
		{{"127.0.0.1", "0"}, "nc: port 0 is not in 1..65535\n"},
		{{"127.0.0.1", "-1"}, "nc: port -1 is not in 1..65535\n"},
		{{"127.0.0.1", "80x"}, "nc: port 80x is not in 1..65535\n"},
		{{"127.0.0.1", ""}, "nc: port  is not in 1..65535\n"},
		{{"127.0.0.1", "99999999999999999999"}, "nc: port 99999999999999999999 is not in 1..65535\n"},
		{{"1.2.3.4.5", "80"}, "nc: cannot resolve 1.2.3.4.5\n"},
		// An address with more after white space is a name.
		{{"127.0.0.1 x", "9"}, "nc: cannot resolve 127.0.0.1 x\n"},
		{{"::1", "9"}, "nc: connect: Connection refused\n"},
		{{"::1%lo", "9"}, "nc: connect: Connection refused\n"},
		{{"2001:db8::1", "80"}, "nc: connect: Network is unreachable\n"},
		// A link-local address means nothing without its interface.
		{{"fe80::1", "80"}, "nc: connect: Invalid argument\n"},
		{{"fe80::1%nosuch0", "80"}, "nc: unknown interface nosuch0 in fe80::1%nosuch0\n"},
		{{"fe80::1%0", "80"}, "nc: unknown interface 0 in fe80::1%0\n"},
		{{"fe80::1%99999", "80"}, "nc: unknown interface 99999 in fe80::1%99999\n"},
		// Digits then more: a name no interface has, not interface 1.
		{{"fe80::1%1x", "9"}, "nc: unknown interface 1x in fe80::1%1x\n"},
		{{"fe80::1%nosuch0", "0"}, "nc: port 0 is not in 1..65535\n"},
		// No address, but a name: the resolver knows none.
		{{"fe80::1%", "80"}, "nc: cannot resolve fe80::1%\n"},
		{{"[::1]", "80"}, "nc: cannot resolve [::1]\n"},
		{{"::1::2", "80"}, "nc: cannot resolve ::1::2\n"},
	};
	for (const Case &c : cases) {
		Result r = run_applet("nc", c.args);
		EXPECT_EQ(r.err, c.err) << c.args[0];
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 1);
	}
}

// Faults on the way: each ends the run at once with the system's text for
// it, or, where SIGPIPE is left at its default, with that signal; never a hang.
TEST(Nc, ServerResettingWhileInputFlows)
{
	const std::string input = random_bytes(8 << 20, 3);
	for (bool ignored : {false, true}) {
		TcpServer server([](int fd) {
			receive(fd, 4096);
			linger hard{1, 0};
			setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
		});
		Options opt;
		opt.input = input;
		opt.keep_stdin_open = true;
		opt.ignore_sigpipe = ignored;
		Result r = run_applet("nc", {"127.0.0.1", server.port_text()}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.out, "");
		const bool reported = r.status == 1 && (r.err == "nc: write: Connection reset by peer\n" ||
							 r.err == "nc: read: Connection reset by peer\n" ||
							 r.err == "nc: write: Broken pipe\n");
		const bool signalled = !ignored && r.status == -SIGPIPE && r.err.empty();
		EXPECT_TRUE(reported || signalled) << "status " << r.status << ", stderr " << r.err;
	}
}

TEST(Nc, StdoutClosedEarly)
{
	for (bool ignored : {false, true}) {
		TcpServer server([](int fd) { send_all(fd, random_bytes(1 << 20, 4)); });
		Options opt;
		opt.keep_stdin_open = true;
		opt.close_stdout = true;
		opt.ignore_sigpipe = ignored;
		Result r = run_applet("nc", {"127.0.0.1", server.port_text()}, opt);
		EXPECT_FALSE(r.timed_out);
		if (ignored) {
			EXPECT_EQ(r.err, "nc: write: Broken pipe\n");
			EXPECT_EQ(r.status, 1);
		} else {
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, -SIGPIPE);
		}
	}
}

// Over a veth pair to a namespace of the test's own: the server there on
// its global or its link-local address, reached by the address, the
// link-local one with its zone (the interface here, by name or number).
TEST(Nc, OverAnIpv6Link)
{
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	Ipv6Link link;
	ASSERT_TRUE(link.made()) << link.why_not();
	const std::string near6 = std::to_string(if_nametoindex("near6"));
	struct Case {
		std::string host;
		const char *server;  // there; null: nothing listens
		const char *err;
	};
	const Case cases[] = {
		{"2001:db8:28::2", "2001:db8:28::2", ""},
		{"2001:DB8:28:0:0:0:0:2", "2001:db8:28::2", ""},
		{"fe80::2%near6", "fe80::2%far6", ""},
		{"fe80::2%" + near6, "fe80::2%far6", ""},
		{"fe80::2%near6", "::", ""},
		{"2001:db8:28::2", nullptr, "nc: connect: Connection refused\n"},
		{"fe80::2%near6", nullptr, "nc: connect: Connection refused\n"},
		{"fe80::2", "::", "nc: connect: Invalid argument\n"},
		{"fe80::2%far6", "::", "nc: unknown interface far6 in fe80::2%far6\n"},
	};
	for (const Case &c : cases) {
		std::string got;
		std::unique_ptr<TcpServer> server;
		unsigned port = free_port();
		if (c.server)
			link.there([&] {
				server = std::make_unique<TcpServer>([&](int fd) {
					got = receive(fd);
					send_all(fd, "hello " + got);
				}, c.server, port, 10000);
			});
		Options opt;
		opt.input = "over IPv6\n";
		Result r = run_applet("nc", {c.host, std::to_string(port)}, opt);
		server.reset();
		const bool reached = c.err[0] == '\0';
		EXPECT_EQ(r.out, reached ? "hello over IPv6\n" : "") << c.host;
		EXPECT_EQ(r.err, c.err) << c.host;
		EXPECT_EQ(r.status, reached ? 0 : 1) << c.host;
	}
}

// A name that resolves, through a hosts file of the test's own, to an
// address no route leads to: refused at once.
TEST(Nc, HostResolvingToAnUnreachableAddress)
{
	NetNamespace net;
	SKIP_UNLESS_NETNS(net);
	MountNamespace mnt;
	SKIP_UNLESS_MOUNTNS(mnt);
	ASSERT_TRUE(mnt.show("127.0.0.1 localhost\n10.99.0.1 unreachable.test\n", "/etc/hosts"));
	Result r = run_applet("nc", {"unreachable.test", "80"}, {});
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "nc: connect: Network is unreachable\n");
	EXPECT_EQ(r.status, 1);
}

// In the calling thread's network namespace, socket buffers of 64 KiB at
// most, so that a few megabytes fill them whatever the machine allows.
bool small_socket_buffers()
{
	return shell("echo 4096 16384 65536 >/proc/sys/net/ipv4/tcp_rmem && "
		     "echo 4096 16384 65536 >/proc/sys/net/ipv4/tcp_wmem")
		       .status == 0;
}

// The server sends megabytes before it reads anything, while nc has
// megabytes to send: nc keeps reading while the server is slow to take
// its input, and each side gets all that the other sent.
TEST(Nc, ServerThatWritesBeforeItReads)
{
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	ASSERT_TRUE(small_socket_buffers());
	const std::string up = random_bytes(4 << 20, 5), down = random_bytes(4 << 20, 6);
	std::string got;
	TcpServer server([&](int fd) {
		if (send_all(fd, down, 20000))
			got = receive(fd, SIZE_MAX, 20000);
	});
	Options opt;
	opt.input = up;
	opt.timeout_ms = 30000;
	Result r = run_applet("nc", {"127.0.0.1", server.port_text()}, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(r.out == down) << "stdout got " << r.out.size() << " of " << down.size() << " bytes";
	EXPECT_TRUE(got == up) << "server got " << got.size() << " of " << up.size() << " bytes";
}

// The server answers, ends its side and goes on reading, as a receiver
// with nothing to send does: the rest of a file or a pipe still goes out
// whole, then the half-close, status 0; data refused on the way is an
// error, never a SIGPIPE. Typing at a terminal has nobody left to answer
// it: nc ends at once.
TEST(Nc, ServerEndingItsSideFirst)
{
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	ASSERT_TRUE(small_socket_buffers());
	const std::string input = random_bytes(3 << 20, 8);
	TempDir dir;
	ASSERT_TRUE(write_file(dir / "input", input));
	Pty terminal(80);
	ASSERT_TRUE(terminal.opened());
	// A reset after the server's end reads as a broken pipe.
	const std::string refused = "nc: write: Broken pipe\n";
	struct Case {
		const char *what;
		std::string stdin_path;  // empty: a pipe
		size_t taken;            // then the server resets the connection, unless this is all
		std::string got, err;
		int status;
	};
	const Case cases[] = {
		{"a file", dir / "input", SIZE_MAX, input, "", 0},
		{"a pipe", "", SIZE_MAX, input, "", 0},
		{"a terminal", terminal.path(), SIZE_MAX, "", "", 0},
		{"a file, then a reset", dir / "input", 4096, input.substr(0, 4096), refused, 1},
	};
	for (const Case &c : cases) {
		std::string got = "unset";
		Result r;
		{
			TcpServer server([&](int fd) {
				send_all(fd, "ready\n");
				shutdown(fd, SHUT_WR);
				got = receive(fd, c.taken);
				if (c.taken != SIZE_MAX) {
					linger hard{1, 0};
					setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
				}
			});
			const std::vector<std::string> args{"127.0.0.1", server.port_text()};
			Options opt;
			opt.input = input;
			r = c.stdin_path.empty() ? run_applet("nc", args, opt) : run_applet_from(c.stdin_path, "nc", args);
		}
		EXPECT_FALSE(r.timed_out) << c.what;
		EXPECT_TRUE(got == c.got) << c.what << ": the server got " << got.size() << " of " << c.got.size() << " bytes";
		EXPECT_EQ(r.out, "ready\n") << c.what;
		EXPECT_EQ(r.err, c.err) << c.what;
		EXPECT_EQ(r.status, c.status) << c.what;
	}
}

// stdout is a pipe that another program left non-blocking, and its reader
// is slow: nc waits until there is room, and everything arrives.
TEST(Nc, NonBlockingStdout)
{
	const std::string down = random_bytes(1 << 20, 9);
	TcpServer server([&](int fd) { send_all(fd, down, 60000); });
	Options opt;
	opt.nonblocking_stdout = true;
	opt.timeout_ms = 60000;
	Result r = run_applet("nc", {"127.0.0.1", server.port_text()}, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out == down) << "stdout got " << r.out.size() << " of " << down.size() << " bytes";
}

// Each response's Date header as one fixed text: the rest is the same
// from one connection to the next.
std::string without_dates(std::string http)
{
	for (size_t at = 0; (at = http.find("\r\nDate: ", at)) != std::string::npos;) {
		size_t end = http.find("\r\n", at + 2);
		http.replace(at + 8, end - at - 8, "D");
		at += 8;
	}
	return http;
}

// A megabyte of pipelined requests to nginx, which answers each in turn
// (four times as many bytes) and reads the next only once the answer has
// gone out: through nc, the same answers as on a connection of the test's
// own.
TEST(Nc, PipelinedRequestsToNginx)
{
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	ASSERT_TRUE(small_socket_buffers());
	TempDir root;
	ASSERT_TRUE(write_file(root / "page", random_bytes(4 << 10, 7)));
	Nginx nginx(root.path());
	if (!nginx.started())
		GTEST_SKIP() << nginx.why_not();
	// nginx ends a connection after 1000 requests; the last asks for it.
	const int count = 1000;
	const std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(1000, 'p') + "\r\n";
	std::string requests;
	for (int i = 1; i <= count; i++)
		requests += request + (i == count ? "Connection: close\r\n\r\n" : "\r\n");

	int fd = connect_to(nginx.port());
	ASSERT_GE(fd, 0);
	const std::string direct = harness::exchange(fd, requests);
	close(fd);
	size_t answers = 0;
	for (size_t at = 0; (at = direct.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; at++)
		answers++;
	EXPECT_EQ(answers, size_t(count));

	// stdin stays open until the last answer is out: nginx takes a
	// half-close that comes while it still answers for the client going
	// away, and drops the rest. Then nc, its input at an end and nginx
	// gone, ends.
	Options opt;
	opt.input = requests;
	opt.keep_stdin_open = true;
	opt.stdin_open_until = direct.size();
	Result r = run_applet("nc", {"127.0.0.1", std::to_string(nginx.port())}, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(without_dates(r.out) == without_dates(direct))
		<< "stdout got " << r.out.size() << " bytes of " << direct.size();
}

}  // namespace

// wget against real peers on loopback, each started by the test with a
// configuration of its own: the origin servers people use (nginx,
// lighttpd, Apache, Python's http.server) and the proxies (tinyproxy,
// squid) in front of nginx.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace harness;

namespace {

// A URL of the server on loopback (or the given address) at port.
std::string loopback_url(unsigned port, const std::string &path = "", const std::string &address = "127.0.0.1")
{
	return "http://" + url_host(address) + ":" + std::to_string(port) + "/" + path;
}

// Each peer is met on IPv4 and IPv6 loopback.
const char *const addresses[] = {"127.0.0.1", "::1"};

std::string family_suffix(const std::string &address)
{
	return address.find(':') == std::string::npos ? "" : "_ipv6";
}

// An origin server and how it answers.
struct Origin {
	const char *name;
	std::unique_ptr<LocalServer> (*start)(const std::string &root, const std::string &address);
	const char *not_found;  // its status line for a missing file
	bool ranges;            // answers a range with a 206; else with the whole file
	const char *refused_416;  // its 416 to a range at the end of the file, when that names no size
	bool logs;              // keeps an access log
};

template <class Server>
std::unique_ptr<LocalServer> start(const std::string &root, const std::string &address)
{
	return std::make_unique<Server>(root, address);
}

template <>
std::unique_ptr<LocalServer> start<Apache>(const std::string &root, const std::string &address)
{
	return std::make_unique<Apache>(root, "", address);
}

const Origin origins[] = {
	{"nginx", start<Nginx>, "HTTP/1.1 404 Not Found\r\n", true, nullptr, true},
	{"lighttpd", start<Lighttpd>, "HTTP/1.1 404 Not Found\r\n", true, "HTTP/1.1 416 Range Not Satisfiable\r\n", true},
	{"apache", start<Apache>, "HTTP/1.1 404 Not Found\r\n", true,
	 "HTTP/1.1 416 Requested Range Not Satisfiable\r\n", true},
	// Ranges are ignored: the whole file comes with a 200.
	{"python", start<PythonHttpServer>, "HTTP/1.0 404 File not found\r\n", false, nullptr, false},
};

void PrintTo(const Origin &o, std::ostream *os)
{
	*os << o.name;
}

class WgetOrigin : public testing::TestWithParam<std::tuple<Origin, const char *>> {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(root_.path().empty());
		ASSERT_FALSE(work_.path().empty());
		server_ = origin().start(root_.path(), address());
		if (!server_->started())
			GTEST_SKIP() << server_->why_not();
	}

	static const Origin &origin() { return std::get<0>(GetParam()); }
	static std::string address() { return std::get<1>(GetParam()); }
	std::string url(const std::string &name) const
	{
		return loopback_url(server_->port(), name, address());
	}
	// The server's access log holds the line, where it keeps one.
	void expect_logged(const std::string &line) const
	{
		if (origin().logs)
			EXPECT_TRUE(server_->logged(line)) << server_->access_log();
	}

	TempDir root_, work_;
	InDir in_{work_.path()};
	std::unique_ptr<LocalServer> server_;
	ScopedEnv no_proxy_{"http_proxy", nullptr};
};

TEST_P(WgetOrigin, Download)
{
	const std::string data = random_bytes(5 << 20, 11);
	ASSERT_TRUE(write_file(root_ / "image.bin", data));
	Result r = run_applet("wget", {"-q", url("image.bin")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("image.bin") == data) << "not the same bytes";
	expect_logged("GET /image.bin HTTP/1.1 \"-\" 200");
}

TEST_P(WgetOrigin, NotFound)
{
	Result r = run_applet("wget", {"-q", url("missing.bin")});
	EXPECT_EQ(r.err, std::string("wget: server returned error 404: ") + origin().not_found);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(access("missing.bin", F_OK), 0) << "the new file stayed";
	expect_logged("GET /missing.bin HTTP/1.1 \"-\" 404");
}

// A file that holds the first part is continued by running the same
// command again; a server that ignores the range sends the whole file,
// which replaces the part.
TEST_P(WgetOrigin, ContinuedFromTheMiddle)
{
	const std::string data = random_bytes(3 << 20, 12);
	ASSERT_TRUE(write_file(root_ / "image.bin", data));
	ASSERT_TRUE(write_file("image.bin", data.substr(0, 1234567)));
	Result r = run_applet("wget", {"-q", url("image.bin")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("image.bin") == data) << "not the same bytes";
	expect_logged(std::string("GET /image.bin HTTP/1.1 \"bytes=1234567-\" ") + (origin().ranges ? "206" : "200"));
}

// Run again once the file is complete: where the 416 names the file's
// size, the run succeeds and says so; where it does not, it fails; the
// file stays as it is either way.
TEST_P(WgetOrigin, FinishedDownloadRunAgain)
{
	const std::string data = random_bytes(100000, 15);
	ASSERT_TRUE(write_file(root_ / "f.bin", data));
	ASSERT_TRUE(write_file("f.bin", data));
	const char *refused = origin().refused_416;
	Result r = run_applet("wget", {"-q", url("f.bin")});
	EXPECT_EQ(r.err, refused ? std::string("wget: server returned error 416: ") + refused : "");
	EXPECT_EQ(r.status, refused ? 1 : 0);
	EXPECT_TRUE(read_file("f.bin") == data) << "the file changed";
	if (origin().ranges && !refused) {
		r = run_applet("wget", {url("f.bin")});
		EXPECT_EQ(r.err, "wget: f.bin is already complete\n");
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file("f.bin") == data) << "the file changed";
	}
	expect_logged("GET /f.bin HTTP/1.1 \"bytes=100000-\" 416");
}

std::string origin_name(const testing::TestParamInfo<std::tuple<Origin, const char *>> &info)
{
	return std::get<0>(info.param).name + family_suffix(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Wget, WgetOrigin, testing::Combine(testing::ValuesIn(origins), testing::ValuesIn(addresses)),
			 origin_name);

// A CGI script that sends no length: Apache sends its output chunked,
// which wget refuses, and the new file goes.
TEST(WgetApache, ChunkedAnswerRefused)
{
	TempDir root, cgi, work;
	// Its output comes in two parts: Apache cannot count it beforehand.
	ASSERT_TRUE(write_file(cgi / "page", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello\\n'\n"
					     "sleep 1\nprintf 'world\\n'\n"));
	ASSERT_EQ(chmod((cgi / "page").c_str(), 0755), 0);
	Apache apache(root.path(), cgi.path());
	if (!apache.started())
		GTEST_SKIP() << apache.why_not();
	InDir in(work.path());
	ScopedEnv no_proxy("http_proxy", nullptr);
	Result r = run_applet("wget", {"-q", loopback_url(apache.port(), "cgi/page")});
	EXPECT_EQ(r.err, "wget: server wants to do chunked transfer encoding\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(access("page", F_OK), 0) << "the new file stayed";
	EXPECT_TRUE(apache.logged("GET /cgi/page HTTP/1.1 \"-\" 200")) << apache.access_log();
}

// A proxy in front of nginx.
struct Proxy {
	const char *name;
	std::unique_ptr<LocalServer> (*start)(const std::string &address);
};

template <class Server>
std::unique_ptr<LocalServer> start_proxy(const std::string &address)
{
	return std::make_unique<Server>(address);
}

const Proxy proxies[] = {{"tinyproxy", start_proxy<Tinyproxy>}, {"squid", start_proxy<Squid>}};

void PrintTo(const Proxy &p, std::ostream *os)
{
	*os << p.name;
}

// The proxy and nginx both on IPv4 or both on IPv6 loopback.
class WgetProxy : public testing::TestWithParam<std::tuple<Proxy, const char *>> {};

TEST_P(WgetProxy, DownloadAndContinue)
{
	const std::string address = std::get<1>(GetParam());
	TempDir root, work;
	Nginx nginx(root.path(), address);
	if (!nginx.started())
		GTEST_SKIP() << nginx.why_not();
	std::unique_ptr<LocalServer> proxy = std::get<0>(GetParam()).start(address);
	if (!proxy->started())
		GTEST_SKIP() << proxy->why_not();
	InDir in(work.path());
	const std::string data = random_bytes(2 << 20, 13);
	ASSERT_TRUE(write_file(root / "pkg.deb", data));
	ScopedEnv env("http_proxy", ("http://" + url_host(address) + ":" + std::to_string(proxy->port())).c_str());
	const std::string url = loopback_url(nginx.port(), "", address);
	Result r = run_applet("wget", {"-q", url + "pkg.deb"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("pkg.deb") == data) << "not the same bytes";

	// And continued through it.
	ASSERT_EQ(truncate("pkg.deb", 1000000), 0);
	r = run_applet("wget", {"-q", "-c", "-O", "pkg.deb", url + "pkg.deb"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("pkg.deb") == data) << "not the same bytes";
	EXPECT_TRUE(nginx.logged("GET /pkg.deb HTTP/1.1 \"bytes=1000000-\" 206")) << nginx.access_log();

	r = run_applet("wget", {"-q", url + "missing"});
	EXPECT_EQ(r.err, "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(access("missing", F_OK), 0) << "the new file stayed";
}

std::string proxy_name(const testing::TestParamInfo<std::tuple<Proxy, const char *>> &info)
{
	return std::get<0>(info.param).name + family_suffix(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Wget, WgetProxy, testing::Combine(testing::ValuesIn(proxies), testing::ValuesIn(addresses)),
			 proxy_name);

// nginx alone: a download cut off, and files past 2 GiB.
class WgetPeers : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(root_.path().empty());
		nginx_ = std::make_unique<Nginx>(root_.path());
		if (!nginx_->started())
			GTEST_SKIP() << nginx_->why_not();
	}

	std::string url(const std::string &name) const
	{
		return loopback_url(nginx_->port(), name);
	}

	TempDir root_, work_;
	InDir in_{work_.path()};
	std::unique_ptr<Nginx> nginx_;
	ScopedEnv no_proxy_{"http_proxy", nullptr};
};

// A download cut off by the server fails and leaves its part; -c fetches
// the rest with a 206 into a whole file.
TEST_F(WgetPeers, InterruptedDownloadContinued)
{
	const std::string data = random_bytes(3 << 20, 12);
	ASSERT_TRUE(write_file(root_ / "image.bin", data));
	{
		ScriptedServer cut(Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) +
					   "\r\n\r\n" + data.substr(0, 1234567)}}});
		Result r = run_applet("wget", {"-q", "-O", "image.bin", loopback_url(cut.port(), "image.bin")});
		EXPECT_EQ(r.err, "wget: connection closed after 1234567 of 3145728 bytes\n");
		EXPECT_EQ(r.status, 1);
	}
	Result r = run_applet("wget", {"-q", "-c", "-O", "image.bin", url("image.bin")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("image.bin") == data);
	EXPECT_NE(nginx_->access_log().find("\"bytes=1234567-\" 206"), std::string::npos) << nginx_->access_log();
}

// Whether two files hold the same bytes; the holes before their first data
// read as zeros in both and are skipped.
bool same_content(const std::string &a, const std::string &b)
{
	int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat sa, sb;
	bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
	if (same) {
		off_t from = std::min(lseek(fa, 0, SEEK_DATA), lseek(fb, 0, SEEK_DATA));
		if (from < 0)
			from = 0;
		static char x[1 << 16], y[1 << 16];
		for (off_t at = from; same && at < sa.st_size; at += sizeof x) {
			ssize_t n = pread(fa, x, sizeof x, at), m = pread(fb, y, sizeof y, at);
			same = n == m && n > 0 && memcmp(x, y, n) == 0;
		}
	}
	close(fa);
	close(fb);
	return same;
}

// Past 2 GiB: a sparse file of just over 3 GiB, continued from a sparse copy
// that stops 1 KiB short; only the last KiB moves.
TEST_F(WgetPeers, ContinuedPastTwoGiB)
{
	const off_t size = (3LL << 30) + 1000;
	const std::string tail = random_bytes(8192, 14);
	int fd = open((root_ / "big.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - 8192), 8192);
	close(fd);
	fd = open("big.img", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(pwrite(fd, tail.data(), 8192 - 1024, size - 8192), 8192 - 1024);
	close(fd);

	Result r = run_applet("wget", {"-q", "-c", "-O", "big.img", url("big.img")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(nginx_->access_log().find("\"bytes=3221225448-\" 206"), std::string::npos) << nginx_->access_log();
	EXPECT_TRUE(same_content("big.img", root_ / "big.img"));
}

}  // namespace

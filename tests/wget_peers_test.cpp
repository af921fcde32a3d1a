// wget against real peers on loopback: nginx as the server and tinyproxy
// in front of it, each started by the test with a configuration of its own.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace harness;

namespace {

class WgetPeers : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(root_.path().empty());
		nginx_ = std::make_unique<Nginx>(root_.path());
		if (!nginx_->started())
			GTEST_SKIP() << nginx_->why_not();
		ASSERT_EQ(chdir(work_.path().c_str()), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(fchdir(home_), 0);
		close(home_);
	}

	std::string url(const std::string &name) const
	{
		return "http://127.0.0.1:" + std::to_string(nginx_->port()) + "/" + name;
	}

	int home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	TempDir root_, work_;
	std::unique_ptr<Nginx> nginx_;
	ScopedEnv no_proxy_{"http_proxy", nullptr};
};

TEST_F(WgetPeers, Download)
{
	const std::string data = random_bytes(5 << 20, 11);
	ASSERT_TRUE(write_file(root_ / "image.bin", data));
	Result r = run_applet("wget", {"-q", url("image.bin")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("image.bin") == data);
}

TEST_F(WgetPeers, NotFound)
{
	Result r = run_applet("wget", {"-q", url("missing.bin")});
	EXPECT_EQ(r.err, "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(access("missing.bin", F_OK), 0);
	EXPECT_NE(nginx_->access_log().find("GET http://127.0.0.1:" + std::to_string(nginx_->port()) +
					     "/missing.bin HTTP/1.1 \"-\" 404"),
		  std::string::npos)
		<< nginx_->access_log();
}

// A download cut off by the server fails and leaves its part; -c fetches
// the rest with a 206 into a whole file.
TEST_F(WgetPeers, InterruptedDownloadContinued)
{
	const std::string data = random_bytes(3 << 20, 12);
	ASSERT_TRUE(write_file(root_ / "image.bin", data));
	{
		ScriptedServer cut(Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) +
					   "\r\n\r\n" + data.substr(0, 1234567)}}});
		Result r = run_applet("wget", {"-q", "-O", "image.bin", "http://127.0.0.1:" + cut.port_text() + "/image.bin"});
		EXPECT_EQ(r.err, "wget: connection closed after 1234567 of 3145728 bytes\n");
		EXPECT_EQ(r.status, 1);
	}
	Result r = run_applet("wget", {"-q", "-c", "-O", "image.bin", url("image.bin")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("image.bin") == data);
	EXPECT_NE(nginx_->access_log().find("\"bytes=1234567-\" 206"), std::string::npos) << nginx_->access_log();
}

TEST_F(WgetPeers, ThroughTinyproxy)
{
	Tinyproxy proxy;
	if (!proxy.started())
		GTEST_SKIP() << proxy.why_not();
	const std::string data = random_bytes(2 << 20, 13);
	ASSERT_TRUE(write_file(root_ / "pkg.deb", data));
	ScopedEnv env("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
	Result r = run_applet("wget", {"-q", url("pkg.deb")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("pkg.deb") == data);

	// And continued through it.
	ASSERT_EQ(truncate("pkg.deb", 1000000), 0);
	r = run_applet("wget", {"-q", "-c", "-O", "pkg.deb", url("pkg.deb")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file("pkg.deb") == data);
	EXPECT_NE(nginx_->access_log().find("\"bytes=1000000-\" 206"), std::string::npos) << nginx_->access_log();

	r = run_applet("wget", {"-q", url("missing")});
	EXPECT_EQ(r.err, "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n");
	EXPECT_EQ(r.status, 1);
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

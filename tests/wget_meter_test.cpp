// wget's progress line on stderr, with stdout on a pseudo-terminal of a
// known width, against the scripted server.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <regex>
#include <thread>

using namespace harness;

namespace {

// The redraws, each without its leading '\r'.
std::vector<std::string> redraws(const std::string &err)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < err.size() && err[at] == '\r') {
		size_t next = err.find('\r', at + 1);
		lines.push_back(err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
		at = next;
	}
	EXPECT_EQ(at, std::string::npos) << "stray output: " << testing::PrintToString(err);
	return lines;
}

class WgetMeter : public testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(chdir(work_.path().c_str()), 0); }
	void TearDown() override
	{
		EXPECT_EQ(fchdir(home_), 0);
		close(home_);
	}

	// Fetches /index.html, served as given, with stdout on a terminal of
	// the given width.
	Result fetch(const Reply &reply, int columns, std::vector<std::string> options = {})
	{
		Pty pty(columns);
		EXPECT_TRUE(pty.opened());
		ScriptedServer server(reply);
		options.push_back("http://127.0.0.1:" + server.port_text() + "/index.html");
		Result r = run_applet_to(pty.path(), "wget", options);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.out, "");
		return r;
	}

	int home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	TempDir work_;
	ScopedEnv no_proxy_{"http_proxy", nullptr};
};

Reply body_of(size_t size, bool announced = true)
{
	return Reply{{{std::string("HTTP/1.1 200 OK\r\n") +
		       (announced ? "Content-Length: " + std::to_string(size) + "\r\n" : "") + "\r\n" +
		       std::string(size, 'x')}}};
}

TEST_F(WgetMeter, FirstAndLastLineAt80Columns)
{
	Result r = fetch(body_of(1000), 80);
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> lines = redraws(r.err);
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines.front(), "index.html             0% |" + std::string(29, ' ') + "|     0       --:-- ETA");
	EXPECT_EQ(lines.back(), "index.html           100% |" + std::string(29, '*') + "|  1000       00:00 ETA");
	EXPECT_EQ(read_file("index.html"), std::string(1000, 'x'));
}

TEST_F(WgetMeter, NoBarAt51Columns)
{
	Result r = fetch(body_of(200000), 51);
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> lines = redraws(r.err);
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines.front(), "index.html             0%      0       --:-- ETA");
	EXPECT_EQ(lines.back(), "index.html           100%    195 KB    00:00 ETA");
	EXPECT_EQ(redraws(fetch(body_of(10), 52).err).front(), "index.html             0% | |     0       --:-- ETA");
}

TEST_F(WgetMeter, NoTotalAnnounced)
{
	Result r = fetch(body_of(3000, false), 80);
	EXPECT_EQ(r.status, 0);
	for (const std::string &line : redraws(r.err))
		EXPECT_TRUE(std::regex_match(line, std::regex("index\\.html           100% \\|\\*{29}\\| +[0-9]+       --:-- ETA")))
			<< line;
}

TEST_F(WgetMeter, QuietPrintsNothing)
{
	Result r = fetch(body_of(3000), 80, {"-q"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

// Half the body, then nothing for 6.5 seconds: the timer redraws with an
// estimate, then the stall mark, until the rest comes.
TEST_F(WgetMeter, EstimateThenStallMark)
{
	Reply reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 10240\r\n\r\n" + std::string(5120, 'x')},
		     {std::string(5120, 'y'), 6500}}};
	Result r = fetch(reply, 80);
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> lines = redraws(r.err);
	const std::string half = "index.html            50% |" + std::string(14, '*') + std::string(15, ' ') + "|  5120    ";
	int estimates = 0, stalls = 0;
	for (const std::string &line : lines) {
		estimates += std::regex_match(line, std::regex(std::regex_replace(half, std::regex("[|*]"), "\\$&") +
							       "   00:0[1-5] ETA"));
		stalls += line == half + " - stalled -";
	}
	EXPECT_GE(estimates, 2) << testing::PrintToString(lines);
	EXPECT_GE(stalls, 1) << testing::PrintToString(lines);
	EXPECT_EQ(lines.back().substr(0, 32), "index.html           100% |*****");
}

// 8192 blocks, the copy asking for a redraw after each: the line is drawn
// at most ten times a second for them, besides the timer's once a second
// and the first and last lines, however long the run takes. (The lines
// that stand after a pause, every byte counted, are those of the stall
// tests.)
TEST_F(WgetMeter, AtMostTenRedrawsASecond)
{
	timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	Result r = fetch(body_of(4 << 20), 80);
	clock_gettime(CLOCK_MONOTONIC, &end);
	EXPECT_EQ(r.status, 0);
	double seconds = end.tv_sec - start.tv_sec + (end.tv_nsec - start.tv_nsec) / 1e9;
	std::vector<std::string> lines = redraws(r.err);
	ASSERT_GE(lines.size(), 2u);
	EXPECT_LE(lines.size(), 2 + 11 * static_cast<size_t>(std::ceil(seconds))) << seconds << " s";
	EXPECT_EQ(lines.front(), "index.html             0% |" + std::string(29, ' ') + "|     0       --:-- ETA");
	EXPECT_EQ(lines.back(), "index.html           100% |" + std::string(29, '*') + "|  4096 KB    00:00 ETA");
	EXPECT_EQ(read_file("index.html").size(), 4u << 20);
}

off_t size_of(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 ? st.st_size : -1;
}

// A terminal that takes nothing more, because nobody reads it or because
// its output was stopped with Ctrl-S, holds no download back: the body
// comes in while the terminal is stuck (all of it but the last output
// buffer, written at the end), and once the terminal moves again the last
// line comes out and wget ends.
TEST_F(WgetMeter, StuckTerminalHoldsNoDownloadBack)
{
	constexpr off_t size = 4 << 20, output_buffer = 65536;
	const std::string start = "\rindex.html             0% |" + std::string(29, ' ') + "|     0       --:-- ETA";
	const std::string finish = "\rindex.html           100% |" + std::string(29, '*') + "|  4096 KB    00:00 ETA";
	const struct {
		const char *what;
		bool ctrl_s;
	} rows[] = {{"nobody reads it", false}, {"stopped with Ctrl-S", true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		unlink("index.html");
		Pty pty(80);
		ASSERT_TRUE(pty.opened());
		// The start line, then the body after a second, by when the
		// terminal is stuck.
		ScriptedServer server(Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"},
					     {std::string(size, 'x'), 1000}}});
		std::string first, last;
		bool stuck = false;
		off_t body_in = 0;  // what the file held while the terminal was stuck
		std::thread user([&] {
			first = pty.read_until(start);
			stuck = row.ctrl_s ? pty.stop_output(true) : pty.fill();
			for (int i = 0; i < 1500 && (body_in = size_of("index.html")) < size - output_buffer; i++)
				usleep(10000);
			if (row.ctrl_s)
				pty.stop_output(false);
			last = pty.read_until(finish, 15000);
		});
		Options opt;
		opt.timeout_ms = 40000;
		Result r = run_applet_on_terminal(pty.path(), "wget",
						  {"http://127.0.0.1:" + server.port_text() + "/index.html"}, opt);
		user.join();
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(first, start);
		EXPECT_TRUE(stuck);
		EXPECT_GE(body_in, size - output_buffer);
		EXPECT_EQ(last.substr(last.size() < finish.size() ? 0 : last.size() - finish.size()), finish);
		std::string file = read_file("index.html");
		EXPECT_EQ(file.size(), static_cast<size_t>(size));
		EXPECT_EQ(file.find_first_not_of('x'), std::string::npos);
	}
}

}  // namespace

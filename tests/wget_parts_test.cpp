// wget's pure pieces, called directly: URLs, status and header lines, the
// default output name, and the progress line at injected times and sizes.
#include "wget/wget.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(WgetUrl, Parts)
{
	struct Case {
		const char *url;
		const char *host;  // null: not an http URL
		int port;
		const char *path;
	};
	const Case cases[] = {
		{"http://host", "host", 80, ""},
		{"http://host/", "host", 80, ""},
		{"http://host:8080/a/b.txt", "host", 8080, "a/b.txt"},
		{"http://host:3128", "host", 3128, ""},
		{"http://host/a:b/c", "host", 80, "a:b/c"},
		{"http://host/dir/", "host", 80, "dir/"},
		{"http://host/a?b=c#d", "host", 80, "a?b=c"},
		{"http://host:8080#x", "host", 8080, ""},
		{"http://host:8080#x/y:z", "host", 8080, ""},
		{"http://host#x:1/y", "host", 80, ""},
		{"http://host:1/", "host", 1, ""},
		{"http://host:65535/", "host", 65535, ""},
		{"http://host:0080/", "host", 80, ""},
		{"http://user:secret@host/x", nullptr, 0, nullptr},
		{"http://host:/x", nullptr, 0, nullptr},
		{"http://host:80x/y", nullptr, 0, nullptr},
		{"http://host:70000/", nullptr, 0, nullptr},
		{"http://host:65536/", nullptr, 0, nullptr},
		{"http://host:65616/", nullptr, 0, nullptr},
		{"http://host:-65456/", nullptr, 0, nullptr},
		{"http://host:0/", nullptr, 0, nullptr},
		{"http://host:+80/", nullptr, 0, nullptr},
		{"http://host:99999999999/", nullptr, 0, nullptr},
		{"http://", "", 80, ""},
		{"https://host/", nullptr, 0, nullptr},
		{"HTTP://host/", nullptr, 0, nullptr},
		{"http:/host", nullptr, 0, nullptr},
		{"", nullptr, 0, nullptr},
		// An IPv6 address in brackets, its zone after "%25" (or a '%' alone).
		{"http://[2001:db8::1]/f", "[2001:db8::1]", 80, "f"},
		{"http://[::1]:8080/dir/f", "[::1]", 8080, "dir/f"},
		{"http://[::1]", "[::1]", 80, ""},
		{"http://[::1]:8080", "[::1]", 8080, ""},
		{"http://[::1]#x:1/y", "[::1]", 80, ""},
		{"http://[::ffff:127.0.0.1]/a", "[::ffff:127.0.0.1]", 80, "a"},
		{"http://[fe80::1%25eth0]:8080/f", "[fe80::1%eth0]", 8080, "f"},
		{"http://[fe80::1%25eth0]", "[fe80::1%eth0]", 80, ""},
		{"http://[fe80::1%eth0]/f", "[fe80::1%eth0]", 80, "f"},
		{"http://[fe80::1%252]/f", "[fe80::1%2]", 80, "f"},
		{"http://[fe80::1%2]/f", "[fe80::1%2]", 80, "f"},
		{"http://[fe80::1%25]/f", "[fe80::1%25]", 80, "f"},
		{"http://[fe80::1%25a.b-c_d~]/f", "[fe80::1%a.b-c_d~]", 80, "f"},
		{"http://[ff02::1%25v0]:1#z", "[ff02::1%v0]", 1, ""},
		{"http://[::1", nullptr, 0, nullptr},
		{"http://[::1/f]", nullptr, 0, nullptr},
		{"http://[]/", nullptr, 0, nullptr},
		{"http://[]", nullptr, 0, nullptr},
		{"http://[127.0.0.1]/", nullptr, 0, nullptr},
		{"http://[host]/", nullptr, 0, nullptr},
		{"http://[v1.fe]/", nullptr, 0, nullptr},
		{"http://[::1]x/", nullptr, 0, nullptr},
		{"http://[::1]]/", nullptr, 0, nullptr},
		{"http://[::1]:/", nullptr, 0, nullptr},
		{"http://[::1]:0/", nullptr, 0, nullptr},
		{"http://[::1]:8080:80/", nullptr, 0, nullptr},
		{"http://[[::1]]/", nullptr, 0, nullptr},
		{"http://[ ::1]/", nullptr, 0, nullptr},
		{"http://[::1%]/", nullptr, 0, nullptr},
		{"http://[fe80::1%25eth%30]/", nullptr, 0, nullptr},
		{"http://[fe80::1%25eth/0]/", nullptr, 0, nullptr},
		{"http://[fe80::1%25eth0", nullptr, 0, nullptr},
		{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, 0, nullptr},
		{"http://[0000:0000:0000:0000:0000:0000:0000:0000:0]/", nullptr, 0, nullptr},
		{"http://::1/", nullptr, 0, nullptr},
		{"http://2001:db8::1/f", nullptr, 0, nullptr},
		{"http://fe80::1%25eth0/f", nullptr, 0, nullptr},
		{"http://::1:8080/", nullptr, 0, nullptr},
	};
	for (const Case &c : cases) {
		// The parts' room, no larger than the URL.
		std::vector<char> text(strlen(c.url) + 1);
		HttpUrl url{};
		bool ok = parse_http_url(c.url, &url, text.data());
		ASSERT_EQ(ok, c.host != nullptr) << c.url;
		if (!ok)
			continue;
		// The host as messages show it: an IPv6 address in its brackets.
		std::string host = url.bracketed ? "[" + std::string(url.host) + "]" : url.host;
		EXPECT_STREQ(host.c_str(), c.host) << c.url;
		// The name or address, then the zone after its '%'.
		EXPECT_EQ(std::string(url.host, url.host_length) + (url.zone ? std::string("%") + url.zone : ""), url.host)
			<< c.url;
		EXPECT_EQ(static_cast<int>(url.port), c.port) << c.url;
		EXPECT_STREQ(url.path, c.path) << c.url;
	}
}

TEST(WgetStatus, NumberAfterTheProtocolWord)
{
	const std::pair<const char *, int> cases[] = {
		{"HTTP/1.1 200 OK\r\n", 200},
		{"HTTP/1.1 206 Partial Content\r\n", 206},
		{"HTTP/1.0\t404 Not Found\n", 404},
		{" 200 OK\r\n", 200},
		{"HTTP/1.0 OK\r\n", 0},
		{"HTTP/1.1\r\n", 0},
		{"", 0},
		{"HTTP/1.1 +301 x", 301},
		// Held to an int's range, on every width of long.
		{"HTTP/1.1 4294967496 Not Found", 2147483647},
		{"HTTP/1.1 2147483648 x", 2147483647},
		{"HTTP/1.1 2147483647 x", 2147483647},
		{"HTTP/1.1 -4294967096 x", -2147483647 - 1},
		{"HTTP/1.1 99999999999999999999999 x", 2147483647},
	};
	for (auto [line, status] : cases)
		EXPECT_EQ(http_status(line), status) << line;
}

TEST(WgetFileName, LastNameOfThePath)
{
	const std::pair<const char *, const char *> cases[] = {
		{"a/b/c.tar.gz", "c.tar.gz"}, {"c.tar.gz", "c.tar.gz"}, {"dir/", "dir"},
		{"a/b//", "b"},               {"/", "/"},               {"//", "/"},
		{"", ""},                     {"a/?x=1", "?x=1"},
	};
	for (auto [path, name] : cases) {
		char buf[256];
		EXPECT_STREQ(file_name_from_path(path, buf, sizeof buf), name) << path;
	}
	// A name cut off by trailing slashes is copied, and cut to the buffer.
	char small[4];
	EXPECT_STREQ(file_name_from_path("x/abcdef/", small, sizeof small), "abc");
}

// Reads header lines until the end of the headers, as "name=value" for
// each, "bad:" and the line for a line without a name, then "|" and what
// is left in the stream.
std::string headers(const std::string &input)
{
	std::string data = input, got;
	FILE *in = fmemopen(data.data(), data.size(), "r");
	char buf[512];
	while (char *value = read_header_line(buf, sizeof buf, in)) {
		if (value == buf) {
			got += "bad:" + std::string(buf);
			break;
		}
		got += std::string(buf) + "=" + value + ";";
	}
	got += "|";
	for (int c; (c = getc(in)) != EOF;)
		got += static_cast<char>(c);
	fclose(in);
	return got;
}

TEST(WgetHeaders, Lines)
{
	const std::string v500(500, 'v'), v504(504, 'v'), v505(505, 'v'), v600(600, 'v');
	struct Case {
		std::string input, expected;
	};
	const Case cases[] = {
		{"Content-Length:   1234\r\n\r\nbody", "content-length=1234;|body"},
		{"CONTENT-LENGTH: 5\r\nX-Y-2: a b  \r\n\n", "content-length=5;x-y-2=a b  ;|"},
		{"Empty:\r\nTab:\t\tv\r\n\r\n", "empty=;tab=v;|"},
		{"\r\r\nNot: read\r\n", "|Not: read\r\n"},
		{"A: 1\r\n", "a=1;|"},
		{"A: no line end", "a=no line end;|"},
		{"A: 1\rB: 2\r\n\r\n", "a=1;|"},
		{" folded: x\r\n", "bad: folded: x\r\n|"},
		{"Bad_Name: x\r\nNext: y\r\n", "bad:bad_Name: x\r\n|Next: y\r\n"},
		{"no colon\r\n", "bad:no colon\r\n|"},
		// A zero byte inside a line ends its value, and the next line is
		// read whole.
		{std::string("A: x\0y\r\nContent-Length: 3\r\n\r\nabc", 32), "a=x;content-length=3;|abc"},
		// Longer than the buffer: the value is what fits, the rest of the
		// line is dropped, and the next line is read whole.
		{"Long: " + v600 + "\r\nNext: 1\r\n\r\nbody", "long=" + v505 + ";next=1;|body"},
		// Its '\r' is the last character that fits: the '\n' left behind
		// is no blank line.
		{"Long: " + v504 + "\r\nNext: 1\r\n\r\nbody", "long=" + v504 + ";next=1;|body"},
		{"Long: " + std::string(505, 'v') + "\r\nNext: 1\r\n\r\n", "long=" + v505 + ";next=1;|"},
		{"Long: " + v500 + "\r\nNext: 1\r\n\r\n", "long=" + v500 + ";next=1;|"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(headers(c.input), c.expected) << c.input.substr(0, 40);
}

// The progress line for the given inputs at second.microsecond on a
// terminal of the given width. The buffer holds no zero byte beforehand
// (but one past its end), so a line left unended shows.
std::string line(int mode, long long received, double at, int width = 80)
{
	received_bytes = received;
	long long now = std::llround(at * 1e6);
	char buf[257];
	memset(buf, '#', 256);
	buf[256] = '\0';
	size_t n = progress_line(buf, 256, mode, now, width);
	EXPECT_LT(n, 256u);
	EXPECT_EQ(n, strlen(buf));
	return std::string(buf, n);
}

std::string bar(int stars, int spaces)
{
	return "|" + std::string(stars, '*') + std::string(spaces, ' ') + "|";
}

TEST(ProgressLine, StartWithATotalAt80Columns)
{
	shown_name = "index.html";
	total_size = 1000;
	std::string first = line(-1, 0, 1000);
	EXPECT_EQ(first, "\rindex.html             0% " + bar(0, 29) + "     0       --:-- ETA");
	EXPECT_EQ(first.size(), 80u);
}

TEST(ProgressLine, PercentBarAndEstimate)
{
	shown_name = "a-name-longer-than-twenty";
	total_size = 1000;
	line(-1, 0, 100);
	// 500 of 1000 bytes in 4 seconds: 4 seconds left.
	EXPECT_EQ(line(0, 500, 104), "\ra-name-longer-than-t  50% " + bar(14, 15) + "   500       00:04 ETA");
	EXPECT_EQ(line(0, 1000, 108), "\ra-name-longer-than-t 100% " + bar(29, 0) + "  1000       00:00 ETA");
	// More than announced: 100%, and no estimate.
	EXPECT_EQ(line(0, 1001, 109), "\ra-name-longer-than-t 100% " + bar(29, 0) + "  1001       --:-- ETA");
}

TEST(ProgressLine, EstimateInMinutesAndHours)
{
	shown_name = "f";
	// 1 byte a second: 65 and 3723 seconds left.
	total_size = 66;
	line(-1, 0, 0);
	EXPECT_EQ(line(0, 1, 1).substr(68), "   01:05 ETA");
	total_size = 3724;
	line(-1, 0, 0);
	EXPECT_EQ(line(0, 1, 1).substr(68), " 1:02:03 ETA");
}

TEST(ProgressLine, NoTotalAnnounced)
{
	shown_name = "f";
	total_size = 0;
	line(-1, 0, 0);
	for (double t : {0.0, 1.0, 20.0})
		EXPECT_EQ(line(0, 512, t), "\rf" + std::string(20, ' ') + "100% " + bar(29, 0) + "   512       --:-- ETA");
}

TEST(ProgressLine, SizeUnits)
{
	shown_name = "f";
	total_size = 0;
	const std::pair<long long, const char *> cases[] = {
		{0, "     0    "},         {99999, " 99999    "},      {100000, "    97 KB "},
		{1048576, "  1024 KB "},   {100 << 20, "   100 MB "},   {3LL << 30, "  3072 MB "},
		{100LL << 30, "   100 GB "}, {1LL << 62, "  4096 PB "},
	};
	for (auto [received, field] : cases)
		EXPECT_EQ(line(0, received, 0).substr(58, 10), field) << received;
}

TEST(ProgressLine, Widths)
{
	shown_name = "f";
	total_size = 200;
	line(-1, 0, 0);
	// No bar at 51 columns or fewer.
	for (int width : {51, 10, 0, -5})
		EXPECT_EQ(line(0, 100, 0, width), "\rf" + std::string(20, ' ') + " 50%    100       --:-- ETA") << width;
	EXPECT_EQ(line(0, 100, 0, 52), "\rf" + std::string(20, ' ') + " 50% " + bar(0, 1) + "   100       --:-- ETA");
	// 100% at 400 columns: the bar stops after 154 stars.
	EXPECT_EQ(line(0, 200, 0, 400), "\rf" + std::string(20, ' ') + "100% " + bar(154, 0) + "   200       --:-- ETA");
	// 50%: 154 stars, then spaces up to where the line is cut.
	std::string wide = line(0, 100, 0, 400);
	EXPECT_EQ(wide.size(), 255u);
	EXPECT_EQ(wide.substr(27), "|" + std::string(154, '*') + std::string(255 - 27 - 155, ' '));
}

TEST(ProgressLine, StallMarkAndStallLeftOutOfTheEstimate)
{
	shown_name = "f";
	total_size = 1000;
	line(-1, 0, 0);
	EXPECT_EQ(line(0, 100, 1).substr(68), "   00:09 ETA");
	EXPECT_EQ(line(0, 100, 5.9).substr(68), "   00:53 ETA");
	EXPECT_EQ(line(0, 100, 6).substr(68), " - stalled -");
	EXPECT_EQ(line(0, 100, 7).substr(68), " - stalled -");
	// Data again after 7 seconds: the 7 seconds do not count; 200 bytes
	// in 1 second leave 4 seconds.
	EXPECT_EQ(line(0, 200, 8).substr(68), "   00:04 ETA");
}

// The timer's line (mode 2) shows what came since the copy's last reading
// but does not time it: the stall counts from that reading.
TEST(ProgressLine, TheTimersLineTimesNoProgress)
{
	shown_name = "f";
	total_size = 1000;
	line(-1, 0, 0);
	EXPECT_EQ(line(0, 100, 0.5).substr(68), "   00:04 ETA");
	EXPECT_EQ(line(2, 200, 1).substr(58), "   200       00:04 ETA");
	EXPECT_EQ(line(2, 200, 5.5).substr(68), " - stalled -");
}

TEST(ProgressLine, FirstDataLateDoesNotSpoilTheEstimate)
{
	shown_name = "f";
	total_size = 1000;
	line(-1, 0, 0);
	EXPECT_EQ(line(0, 0, 6).substr(68), "   --:-- ETA");
	EXPECT_EQ(line(0, 100, 6.5).substr(68), "   --:-- ETA");  // no time has counted yet
	EXPECT_EQ(line(0, 200, 7.5).substr(68), "   00:04 ETA");
}

TEST(ProgressLine, PercentLimits)
{
	shown_name = "f";
	total_size = -10;
	EXPECT_EQ(line(-1, 5, 0).substr(21, 6), "   0% ");
	total_size = 10;
	EXPECT_EQ(line(-1, 50, 0).substr(21, 6), " 100% ");
}

}  // namespace

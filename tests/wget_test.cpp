// wget against a scripted HTTP server on loopback: each case is the
// server's canned reply, the command, the exact request the server must
// get, the exact output, and what is left in the working directory.
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace harness;

namespace {

// Replays wget against a scripted HTTP server on loopback, and against network and file system
// setups the tests build themselves, then checks the exact request the server got, stderr, stdout,
// the exit status and the files left behind. Most cases are rows of the Case table. run_case makes
// a fresh directory, seeds it, starts the scripted server, and only then fills in "{port}" in the
// arguments, proxy, request and error text, because the port is known only once the server
// listens. The TEST functions further down cover what one canned reply cannot: failures before any
// request, IPv6 links with zones, device nodes and planted entries as root, a full disk, closed
// standard descriptors, stalls ended by signals, and a link that dies mid-body.
const std::string wget_usage = usage(
	"wget [-c] [-O file] url\n\nwget retrieves files via HTTP\n\nOptions:\n"
	"\t-c\tcontinue retrieval of aborted transfers\n\t-O\tsave to filename ('-' for stdout)\n");

// "{port}" stands for the scripted server's port.
std::string with_port(std::string text, const std::string &port)
{
	for (size_t at; (at = text.find("{port}")) != std::string::npos;)
		text.replace(at, 6, port);
	// text was taken by value, so the caller's template is untouched and can be reused for each
	// row.
	return text;
}

// The request for a path of the scripted server, with a Range header
// when from is given.
std::string request(const std::string &path, const char *from = nullptr)
{
	return "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: Wget\r\n" +
	       (from ? std::string("Range: bytes=") + from + "-\r\n" : "") + "Connection: close\r\n\r\n";
}

// A complete answer whose Content-Length always matches the body; the status argument lets a case
// try an odd status line, such as " 200 OK", "HTTP/1.0 OK" or the empty string, while the length
// stays right.
std::string ok(const std::string &body, const char *status = "HTTP/1.1 200 OK")
{
	// ok("X") gives "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nX".
	return std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A 206 answer that holds the bytes from "from" on of a file of the given
// size.
std::string partial(const std::string &body, long from, long size)
{
	// The last byte is from plus the body's length minus one: partial("tail", 4, 8) gives
	// "Content-Range: bytes 4-7/8" and a Content-Length of 4, the tail of an 8-byte file whose
	// first 4 bytes are held.
	return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
	       std::to_string(from + body.size() - 1) + "/" + std::to_string(size) +
	       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A Reply of a single chunk that holds the whole answer, its other fields left at their defaults.
Reply canned(const std::string &bytes)
{
	return Reply{{{bytes}}};
}

// The files of a directory, each with its content; a symbolic link as
// "-> " and its target.
std::map<std::string, std::string> files_in(const std::string &dir)
{
	// Keyed by name in a sorted map, so comparing with a case's expected map does not depend on
	// the order readdir returns.
	std::map<std::string, std::string> files;
	// A directory that cannot be opened yields an empty map, the same as an empty directory.
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d)) {
			// Skips "." and "..", and with them any name that begins with a dot.
			if (e->d_name[0] == '.')
				continue;
			std::string path = dir + "/" + e->d_name;
			char target[256];
			// readlink fails on anything that is not a symbolic link, so a negative n means the
			// entry is read as a file; a link is never followed, so a dangling one still shows up.
			ssize_t n = readlink(path.c_str(), target, sizeof target);
			// readlink does not end the buffer with a NUL, hence the explicit length n.
			files[e->d_name] = n >= 0 ? "-> " + std::string(target, n) : read_file(path);
		}
		closedir(d);
	}
	return files;
}

// One row of the table, filled positionally: the fields after status have defaults, so most rows
// stop at after, and a row that needs a later field must give every field before it.
struct Case {
	// Shown by SCOPED_TRACE and PrintTo, and turned into the test's name by case_name, so it must
	// stay unique once non-alphanumerics become '_'.
	const char *what;
	// Each argument goes through with_port before the run.
	std::vector<std::string> args;
	// An empty Reply ({}) serves both the server that sends nothing and the cases where wget fails
	// before it connects.
	Reply reply;
	std::string request;  // exactly what the server must get
	// Exact stderr, after "{port}" is substituted.
	std::string err;
	// The applet's exit status.
	int status;
	// before is written into the empty directory before the run; after is compared with files_in,
	// so every entry left, links and "stdout" included, must be listed.
	std::map<std::string, std::string> before, after;  // the directory's files
	// Exact stdout; left empty when stdout goes to the file "stdout".
	std::string out;
	const char *proxy = nullptr;  // http_proxy, "{port}" for the server's
	bool stdout_to_file = false;  // stdout appends to the file "stdout" of the directory
	std::map<std::string, std::string> links = {};  // symbolic links made before the run: name, target
	const char *server = "127.0.0.1";  // the scripted server's address
};

// The order matters: files, then links, then the server, then the port substitution; the directory
// is the working directory throughout, so every relative name resolves inside it.
void run_case(const Case &c)
{
	// Failures inside run_case then name the row they came from.
	SCOPED_TRACE(c.what);
	TempDir dir;
	InDir in(dir.path());
	// A failed ASSERT here returns from run_case and ends the case before wget runs.
	for (const auto &[name, data] : c.before)
		ASSERT_TRUE(write_file(name, data));
	// Links are made after the files, so a link name that also appears in before makes symlink
	// fail with EEXIST.
	for (const auto &[name, target] : c.links)
		ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
	// Started before the arguments are built: its port is what replaces "{port}".
	ScriptedServer server(c.reply, c.server);
	const std::string port = server.port_text();
	// Held in a local that lives as long as env, so the pointer handed to ScopedEnv stays valid
	// for the whole run.
	std::string proxy = c.proxy ? with_port(c.proxy, port) : "";
	// A case without a proxy passes nullptr, the same value the other tests give when they run
	// without one.
	ScopedEnv env("http_proxy", c.proxy ? proxy.c_str() : nullptr);
	std::vector<std::string> args;
	for (const std::string &a : c.args)
		args.push_back(with_port(a, port));
	Options opt;
	// A wget that hangs then ends as timed_out, checked below, instead of holding up the suite.
	opt.timeout_ms = 10000;
	// With stdout_to_file, stdout appends to dir/"stdout", so that file's before contents act as
	// the part already held for "-c -O -".
	Result r = c.stdout_to_file ? run_applet_to(dir / "stdout", "wget", args, opt) : run_applet("wget", args, opt);
	EXPECT_FALSE(r.timed_out);
	// Compared in full: a case where wget must not connect expects "", and any extra or reordered
	// header fails.
	EXPECT_EQ(server.request(), with_port(c.request, port));
	EXPECT_EQ(r.err, with_port(c.err, port));
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(r.status, c.status);
	// The whole directory is compared: a file that should have been removed, or a stray one, fails
	// the case.
	EXPECT_EQ(files_in(dir.path()), c.after);
}

// 3000 bytes shared by many rows; long enough for the 1000-, 1234- and 2999-byte cuts some rows
// make.
const std::string body = random_bytes(3000, 6);
// Header padding of 504 and 600 bytes, and a one-byte string holding '\0'; a "\0" written inside a
// literal would end that literal where it is converted to std::string, so the zero byte is spliced
// in as its own std::string.
const std::string v504(504, 'v'), v600(600, 'v'), nul(1, '\0');

// The buffer cases pin how much of a line wget keeps: "content-length:" (15) plus 493 blanks plus
// "100" is 511 bytes, as is "transfer-encoding:" (18) plus 489 plus "chun", and "content-range:"
// (14) plus 486 plus "bytes 4-7/8"; "X-Long: " (8) plus 502 'v's puts the '\r' at byte 511.
// Statuses past the int clamp to 2147483647 and -2147483648; 18446744073709551620 exceeds 2^64-1.
const Case cases[] = {
	// Names, and the request line with the port written out.
	{"no path: index.html", {"-q", "http://127.0.0.1:{port}"}, canned(ok(body)), request(""), "", 0, {},
	 {{"index.html", body}}},
	{"the last name of the path", {"-q", "http://127.0.0.1:{port}/a/b.txt"}, canned(ok("B")), request("a/b.txt"), "", 0,
	 {}, {{"b.txt", "B"}}},
	{"a trailing slash is requested, not named", {"-q", "http://127.0.0.1:{port}/dir/"}, canned(ok("D")),
	 request("dir/"), "", 0, {}, {{"dir", "D"}}},
	{"a ':' after the first '/' is the path's", {"-q", "http://127.0.0.1:{port}/a:b/c?x#y"}, canned(ok("C")),
	 request("a:b/c?x"), "", 0, {}, {{"c?x", "C"}}},
	{"the fragment is not sent", {"-q", "http://127.0.0.1:{port}/two.bin#sha256=abc"}, canned(ok("2")),
	 request("two.bin"), "", 0, {}, {{"two.bin", "2"}}},
	{"a fragment right after the port", {"-q", "http://127.0.0.1:{port}#x/y"}, canned(ok("I")), request(""), "", 0, {},
	 {{"index.html", "I"}}},
	{"-O names the file; the last -O counts", {"-q", "-O", "first", "-O", "out", "http://127.0.0.1:{port}/x"},
	 canned(ok("X")), request("x"), "", 0, {}, {{"out", "X"}}},
	{"-O - writes to stdout", {"-q", "-O", "-", "http://127.0.0.1:{port}/x"}, canned(ok(body)), request("x"), "", 0,
	 {}, {}, body},

	// Through a proxy: the connection goes to it, the request names the target.
	{"http_proxy", {"-q", "http://target.invalid:8080/a/b.txt"}, canned(ok("P")),
	 "GET http://target.invalid:8080/a/b.txt HTTP/1.1\r\nHost: target.invalid:8080\r\nUser-Agent: Wget\r\n"
	 "Connection: close\r\n\r\n",
	 "", 0, {}, {{"b.txt", "P"}}, "", "http://127.0.0.1:{port}/ignored"},
	{"http_proxy and port 80 written out", {"-q", "http://target.invalid:80"}, canned(ok("P")),
	 "GET http://target.invalid/ HTTP/1.1\r\nHost: target.invalid\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n",
	 "", 0, {}, {{"index.html", "P"}}, "", "http://127.0.0.1:{port}"},
	{"a proxy that answers with an error", {"-q", "http://target.invalid/x"},
	 canned("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 5\r\n\r\nerror"),
	 "GET http://target.invalid/x HTTP/1.1\r\nHost: target.invalid\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n",
	 "wget: server returned error 502: HTTP/1.1 502 Bad Gateway\r\n", 1, {}, {}, "", "http://127.0.0.1:{port}"},
	{"a proxy that asks for credentials", {"-q", "-c", "-O", "f", "http://target.invalid/x"},
	 canned("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"),
	 "GET http://target.invalid/x HTTP/1.1\r\nHost: target.invalid\r\nUser-Agent: Wget\r\n"
	 "Range: bytes=4-\r\nConnection: close\r\n\r\n",
	 "wget: server returned error 407: HTTP/1.1 407 Proxy Authentication Required\r\n", 1, {{"f", "head"}},
	 {{"f", "head"}}, "", "http://127.0.0.1:{port}"},
	{"http_proxy with a range", {"-q", "-c", "-O", "f", "http://target.invalid/x"},
	 canned(partial("tail", 4, 8)),
	 "GET http://target.invalid/x HTTP/1.1\r\nHost: target.invalid\r\nUser-Agent: Wget\r\n"
	 "Range: bytes=4-\r\nConnection: close\r\n\r\n",
	 "", 0, {{"f", "head"}}, {{"f", "headtail"}}, "", "http://127.0.0.1:{port}"},

	// IPv6: the address in brackets, in the Host header and the request to
	// a proxy too; a zone is this machine's own and goes to neither.
	{"an IPv6 address", {"-q", "http://[::1]:{port}/a/b.txt"}, canned(ok("B")),
	 "GET /a/b.txt HTTP/1.1\r\nHost: [::1]:{port}\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n", "", 0, {},
	 {{"b.txt", "B"}}, "", nullptr, false, {}, "::1"},
	{"an IPv6 address with a zone", {"-q", "-O", "-", "http://[::1%25lo]:{port}"}, canned(ok("Z")),
	 "GET / HTTP/1.1\r\nHost: [::1]:{port}\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n", "", 0, {}, {},
	 "Z", nullptr, false, {}, "::1"},
	{"an IPv6 address continued", {"-q", "-c", "-O", "f", "http://[0::1]:{port}/x#[y]"},
	 canned(partial("tail", 4, 8)),
	 "GET /x HTTP/1.1\r\nHost: [0::1]:{port}\r\nUser-Agent: Wget\r\nRange: bytes=4-\r\nConnection: close\r\n\r\n",
	 "", 0, {{"f", "head"}}, {{"f", "headtail"}}, "", nullptr, false, {}, "::1"},
	{"http_proxy on IPv6, an IPv6 target", {"-q", "http://[2001:db8::1]:8080/f"}, canned(ok("P")),
	 "GET http://[2001:db8::1]:8080/f HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\nUser-Agent: Wget\r\n"
	 "Connection: close\r\n\r\n",
	 "", 0, {}, {{"f", "P"}}, "", "http://[::1]:{port}/", false, {}, "::1"},
	{"http_proxy, an IPv6 target with a zone on port 80", {"-q", "http://[fe80::1%25nosuch0]:80"}, canned(ok("P")),
	 "GET http://[fe80::1]/ HTTP/1.1\r\nHost: [fe80::1]\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n",
	 "", 0, {}, {{"index.html", "P"}}, "", "http://127.0.0.1:{port}"},
	{"http_proxy on IPv6 with a zone, a name as the target", {"-q", "http://target.invalid/x"}, canned(ok("P")),
	 "GET http://target.invalid/x HTTP/1.1\r\nHost: target.invalid\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n",
	 "", 0, {}, {{"x", "P"}}, "", "http://[::1%25lo]:{port}", false, {}, "::1"},

	// Continuing: a file that holds data is continued, with or without -c.
	{"an existing file asks for its tail", {"-q", "http://127.0.0.1:{port}/f"},
	 canned(partial("-tail", 1000, 1005)), request("f", "1000"), "", 0,
	 {{"f", std::string(1000, 'h')}}, {{"f", std::string(1000, 'h') + "-tail"}}},
	{"-c -O", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/x"},
	 canned(partial("-tail", 4, 9)), request("x", "4"), "", 0, {{"f", "head"}},
	 {{"f", "head-tail"}}},
	{"an empty file is fetched anew", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/x"}, canned(ok("X")),
	 request("x"), "", 0, {{"f", ""}}, {{"f", "X"}}},
	{"a refused status leaves a continued file alone", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 404 Not Found\r\n\r\n"), request("f", "4"),
	 "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n", 1, {{"f", "head"}}, {{"f", "head"}}},
	{"a 200 answer to a range replaces the file", {"-q", "http://127.0.0.1:{port}/f"}, canned(ok("whole file")),
	 request("f", "8"), "", 0, {{"f", "old data"}}, {{"f", "whole file"}}},
	{"a 200 answer to a range cut short keeps the old part after it", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body.substr(0, 1000)), request("f", "1500"),
	 "wget: connection closed after 1000 of 3000 bytes\n", 1, {{"f", std::string(1500, 'h')}},
	 {{"f", body.substr(0, 1000) + std::string(500, 'h')}}},
	{"a 200 answer to a range without a length", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\n\r\nwhole"), request("f", "8"), "", 0, {{"f", "old data"}}, {{"f", "whole"}}},
	{"a 200 answer to a range on stdout", {"-q", "-c", "-O", "-", "http://127.0.0.1:{port}/f"},
	 canned(ok("whole file")), request("f", "4"), "wget: server ignored the byte range\n", 1, {{"stdout", "head"}},
	 {{"stdout", "head"}}, "", nullptr, true},
	{"-c -O - on a file asks for its tail", {"-q", "-c", "-O", "-", "http://127.0.0.1:{port}/f"},
	 canned(partial("-tail", 4, 9)), request("f", "4"), "", 0, {{"stdout", "head"}},
	 {{"stdout", "head-tail"}}, "", nullptr, true},
	{"-O - without -c asks for no range", {"-q", "-O", "-", "http://127.0.0.1:{port}/f"}, canned(ok("new")),
	 request("f"), "", 0, {{"stdout", "old "}}, {{"stdout", "old new"}}, "", nullptr, true},

	// Statuses.
	{"a refused status removes a new file", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"), request("f"),
	 "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n", 1, {}, {}},
	{"an empty file that is refused stays", {"-q", "-O", "keep.conf", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 500 Oops\n"), request("f"), "wget: server returned error 500: HTTP/1.1 500 Oops\n", 1,
	 {{"keep.conf", ""}}, {{"keep.conf", ""}}},
	{"206 without a range is refused", {"-q", "http://127.0.0.1:{port}/f"},
	 canned(ok("x", "HTTP/1.1 206 Partial Content")), request("f"),
	 "wget: server returned error 206: HTTP/1.1 206 Partial Content\r\n", 1, {}, {}},
	{"a refused status on stdout", {"-q", "-O", "-", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 403 Forbidden\r\n\r\n"), request("f"), "wget: server returned error 403: HTTP/1.1 403 Forbidden\r\n",
	 1, {}, {}},
	{"white space before the status", {"-q", "http://127.0.0.1:{port}/f"}, canned(ok("F", " 200 OK")), request("f"),
	 "", 0, {}, {{"f", "F"}}},
	{"no status number is taken as 0", {"-q", "http://127.0.0.1:{port}/f"}, canned(ok("F", "HTTP/1.0 OK")),
	 request("f"), "", 0, {}, {{"f", "F"}}},
	{"no status number answering a range", {"-q", "http://127.0.0.1:{port}/f"}, canned(ok("tail", "HTTP/1.1 OK")),
	 request("f", "4"), "wget: server returned error 0: HTTP/1.1 OK\r\n", 1, {{"f", "head"}}, {{"f", "head"}}},
	{"an empty status line answering a range", {"-q", "http://127.0.0.1:{port}/f"}, canned(ok("tail", "")),
	 request("f", "4"), "wget: server returned error 0: \r\n", 1, {{"f", "head"}}, {{"f", "head"}}},
	{"no response", {"-q", "http://127.0.0.1:{port}/f"}, {}, request("f"), "wget: no response from server\n", 1, {},
	 {}},
	{"a status line without a line end", {"-q", "http://127.0.0.1:{port}/f"}, canned("HTTP/1.1 200 OK"), request("f"),
	 "", 0, {}, {{"f", ""}}},
	{"a refusing status line without a line end", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 503 Busy"), request("f"), "wget: server returned error 503: HTTP/1.1 503 Busy", 1, {}, {}},
	{"a zero byte in the status line", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200" + nul + "OK\r\nContent-Length: 1\r\n\r\nF"), request("f"), "", 0, {}, {{"f", "F"}}},

	// Headers.
	{"header names in any case, blanks before the value",
	 {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX-Other: 1\r\nCONTENT-LENGTH:   5\r\n\r\n12345 and more"), request("f"), "", 0, {},
	 {{"f", "12345"}}},
	{"a later length overrides an earlier one", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 4\r\n\r\n123456"), request("f"), "", 0, {},
	 {{"f", "1234"}}},
	{"no length: the body runs to the end of the connection", {"-q", "http://127.0.0.1:{port}/f"},
	 Reply{{{"HTTP/1.1 200 OK\r\n\r\n" + body.substr(0, 1000)}, {body.substr(1000), 200}}}, request("f"), "", 0, {},
	 {{"f", body}}},
	{"a length of 0", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored"), request("f"), "", 0, {}, {{"f", ""}}},
	{"the end of the connection ends the headers", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX: 1\r\n"), request("f"), "", 0, {}, {{"f", ""}}},
	{"a folded header line", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX: 1\r\n  more\r\n\r\nbody"), request("f"), "wget: bad header line:   more\r\n\n", 1,
	 {}, {}},
	{"a header name with '_'", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nMy_Header: 1\r\n\r\nbody"), request("f", "3"),
	 "wget: bad header line: my_Header: 1\r\n\n", 1, {{"f", "old"}}, {{"f", "old"}}},
	{"transfer encoding", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"), request("f"),
	 "wget: server wants to do chunked transfer encoding\n", 1, {}, {}},
	{"a header line longer than the buffer", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX-Long: " + v600 + "\r\nContent-Length: 3\r\n\r\nabcdef"), request("f"), "", 0, {},
	 {{"f", "abc"}}},
	{"a header line whose '\\r' ends the buffer", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX-Long: " + v504.substr(2) + "\r\nContent-Length: 3\r\nX-After: 1\r\n\r\nabcdef"),
	 request("f"), "", 0, {}, {{"f", "abc"}}},
	{"a length cut by the buffer", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length:" + std::string(493, ' ') + "100000\r\n\r\n" + body), request("f"),
	 "wget: bad header line: content-length:" + std::string(493, ' ') + "100\n", 1, {}, {}},
	{"a content-range cut by the buffer", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Length: 4\r\nContent-Range:" + std::string(486, ' ') +
		"bytes 4-7/80\r\n\r\n4567"),
	 request("f", "4"), "wget: bad header line: content-range:" + std::string(486, ' ') + "bytes 4-7/8\n", 1,
	 {{"f", "0123"}}, {{"f", "0123"}}},
	{"a transfer encoding cut by the buffer", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nTransfer-Encoding:" + std::string(489, ' ') + "chunked\r\n\r\n"), request("f"),
	 "wget: bad header line: transfer-encoding:" + std::string(489, ' ') + "chun\n", 1, {}, {}},
	{"a header line of 100 KiB", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX-Long: " + std::string(100 << 10, 'v') + "\r\nContent-Length: 3\r\n\r\nabcdef"),
	 request("f"), "", 0, {}, {{"f", "abc"}}},
	{"a zero byte in a header value", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 3" + nul + "\r\nX: a" + nul + "b\r\n\r\nabcdef"), request("f"), "", 0, {},
	 {{"f", "abc"}}},
	{"a zero byte in a header name", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX-" + nul + ": 1\r\n\r\nbody"), request("f"), "wget: bad header line: x-\n", 1,
	 {}, {}},
	{"zero bytes for headers", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\n" + std::string(1000, '\0') + "\r\n\r\nbody"), request("f"), "wget: bad header line: \n",
	 1, {}, {}},
	{"a status line longer than the buffer", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 " + v600 + "\r\nContent-Length: 3\r\n\r\nabcdef"), request("f"), "", 0, {},
	 {{"f", "abc"}}},

	// The body against the announced length.
	{"nothing past the announced length is written", {"-q", "http://127.0.0.1:{port}/f"},
	 canned(ok(body) + "trailing garbage"), request("f"), "", 0, {}, {{"f", body}}},
	{"done at the announced length while the server holds on", {"-q", "http://127.0.0.1:{port}/f"},
	 Reply{{{ok(body)}}, 30000}, request("f"), "", 0, {}, {{"f", body}}},
	{"a body one byte short", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body.substr(0, 2999)), request("f"),
	 "wget: connection closed after 2999 of 3000 bytes\n", 1, {}, {{"f", body.substr(0, 2999)}}},
	{"a body cut short fails and stays for -c",
	 {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body.substr(0, 1234)), request("f"),
	 "wget: connection closed after 1234 of 3000 bytes\n", 1, {}, {{"f", body.substr(0, 1234)}}},
	{"a continued body cut short", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-503/504\r\nContent-Length: 500\r\n\r\n" +
		body.substr(0, 200)), request("f", "4"),
	 "wget: connection closed after 200 of 500 bytes\n", 1, {{"f", "head"}}, {{"f", "head" + body.substr(0, 200)}}},
	{"a reset during the body", {"-q", "http://127.0.0.1:{port}/f"},
	 Reply{{{"HTTP/1.1 200 OK\r\n\r\n" + body.substr(0, 1024)}, {"", 1500}}, 0, true}, request("f"),
	 "wget: network read error: Connection reset by peer\n", 1, {}, {{"f", body.substr(0, 1024)}}},

	// A finished download run again: the server's 416 names the size we
	// already hold.
	{"a complete file", {"http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */4\r\nContent-Length: 0\r\n\r\n"),
	 request("f", "4"), "wget: f is already complete\n", 0, {{"f", "data"}}, {{"f", "data"}}},
	{"a complete file, quiet", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/x"},
	 canned("HTTP/1.0 416 Requested Range Not Satisfiable\nContent-Type: text/html\ncontent-range:   bytes */4  \n\n"
		"<html>416</html>"),
	 request("x", "4"), "", 0, {{"f", "data"}}, {{"f", "data"}}},
	{"a complete file on stdout", {"-c", "-O", "-", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */4\r\n\r\n"), request("f", "4"),
	 "wget: - is already complete\n", 0, {{"stdout", "data"}}, {{"stdout", "data"}}, "", nullptr, true},
	// A proxy may pass a 416's page on chunked: no body of a 416 is read.
	{"a complete file, the 416 page chunked", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes */4\r\n\r\n"
		"5\r\nerror\r\n0\r\n\r\n"),
	 request("f", "4"), "", 0, {{"f", "data"}}, {{"f", "data"}}},
	// Other servers answer with an empty range that ends where the file
	// does; only exactly that one.
	{"a complete file, an empty range", {"http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-3/4\r\nContent-Length: 0\r\n\r\n"),
	 request("f", "4"), "wget: f is already complete\n", 0, {{"f", "data"}}, {{"f", "data"}}},
	{"a complete file, an empty range without a length", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/x"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-3/4\r\n\r\n"), request("x", "4"), "", 0,
	 {{"f", "data"}}, {{"f", "data"}}},
	{"an empty range with a body", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-3/4\r\nContent-Length: 1\r\n\r\nx"),
	 request("f", "4"), "wget: server sent a range of 0 bytes with a length of 1\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"an empty range of a file of unknown size", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-3/*\r\nContent-Length: 0\r\n\r\n"),
	 request("f", "4"), "wget: server sent bytes 4-3/* for a range from byte 4\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"an empty range of a longer file", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-3/5\r\nContent-Length: 0\r\n\r\n"),
	 request("f", "4"), "wget: server sent bytes 4-3/5 for a range from byte 4\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a range ending two bytes before its start", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-2/4\r\nContent-Length: 0\r\n\r\n"),
	 request("f", "4"), "wget: server sent bytes 4-2/4 for a range from byte 4\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 without a size, its page chunked", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nerror\r\n0\r\n\r\n"),
	 request("f", "4"), "wget: server returned error 416: HTTP/1.1 416 Range Not Satisfiable\r\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 for a longer file", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n\r\n"), request("f", "4"),
	 "wget: server returned error 416: HTTP/1.1 416 Range Not Satisfiable\r\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 for a shorter file", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\n\r\n"), request("f", "4"),
	 "wget: server returned error 416: HTTP/1.1 416 Range Not Satisfiable\r\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 without a content-range", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"), request("f", "4"),
	 "wget: server returned error 416: HTTP/1.1 416 Requested Range Not Satisfiable\r\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 with a range of bytes", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes 0-3/4\r\n\r\n"), request("f", "4"),
	 "wget: server returned error 416: HTTP/1.1 416 Range Not Satisfiable\r\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 with a size followed by more", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */4x\r\n\r\n"), request("f", "4"),
	 "wget: server returned error 416: HTTP/1.1 416 Range Not Satisfiable\r\n", 1, {{"f", "data"}},
	 {{"f", "data"}}},
	{"a 416 without a range asked for", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\n\r\n"), request("f"),
	 "wget: server returned error 416: HTTP/1.1 416 Range Not Satisfiable\r\n", 1, {}, {}},

	// A 206 must hold the range asked for.
	{"a 206 with the whole file", {"-q", "http://127.0.0.1:{port}/f"}, canned(partial("0123456789abcdef", 0, 16)),
	 request("f", "4"), "wget: server sent bytes 0-15/16 for a range from byte 4\n", 1, {{"f", "0123"}},
	 {{"f", "0123"}}},
	{"a 206 from a later byte", {"-q", "-c", "-O", "f", "http://127.0.0.1:{port}/f"},
	 canned(partial("56789abcdef", 5, 16)), request("f", "4"),
	 "wget: server sent bytes 5-15/16 for a range from byte 4\n", 1, {{"f", "0123"}}, {{"f", "0123"}}},
	{"a 206 without a content-range", {"-q", "http://127.0.0.1:{port}/f"}, canned(ok("456789", "HTTP/1.1 206 Partial")),
	 request("f", "4"), "wget: server sent no content-range for a range from byte 4\n", 1, {{"f", "0123"}},
	 {{"f", "0123"}}},
	{"a 206 with another unit", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: lines 4-5/6\r\n\r\nxx"), request("f", "4"),
	 "wget: server sent lines 4-5/6 for a range from byte 4\n", 1, {{"f", "0123"}}, {{"f", "0123"}}},
	{"a 206 with a start that overflows", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: bytes 18446744073709551620-5/6\r\n\r\nxx"),
	 request("f", "4"), "wget: server sent bytes 18446744073709551620-5/6 for a range from byte 4\n", 1,
	 {{"f", "0123"}}, {{"f", "0123"}}},

	{"a 206 longer than its range", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: bytes 4-7/8\r\nContent-Length: 10\r\n\r\n4567890123"),
	 request("f", "4"), "wget: server sent a range of 4 bytes with a length of 10\n", 1, {{"f", "0123"}},
	 {{"f", "0123"}}},
	{"a 206 whose last byte comes before its first", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: bytes 4-3/8\r\nContent-Length: 0\r\n\r\n"),
	 request("f", "4"), "wget: server sent bytes 4-3/8 for a range from byte 4\n", 1, {{"f", "0123"}},
	 {{"f", "0123"}}},
	{"a 206 whose size is not past its last byte", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: bytes 4-7/7\r\nContent-Length: 4\r\n\r\n4567"),
	 request("f", "4"), "wget: server sent bytes 4-7/7 for a range from byte 4\n", 1, {{"f", "0123"}},
	 {{"f", "0123"}}},
	{"a 206 of the last byte", {"-q", "http://127.0.0.1:{port}/f"}, canned(partial("3", 3, 4)), request("f", "3"), "",
	 0, {{"f", "012"}}, {{"f", "0123"}}},
	{"a 206 without a length: the body to the end", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: bytes 4-7/8\r\n\r\n4567"), request("f", "4"), "", 0,
	 {{"f", "0123"}}, {{"f", "01234567"}}},
	{"a 206 of a file of unknown size", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: bytes 4-7/*\r\nContent-Length: 4\r\n\r\n4567"),
	 request("f", "4"), "", 0, {{"f", "0123"}}, {{"f", "01234567"}}},

	// Lengths that are no plain decimal number of 63 bits.
	{"a negative length", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nbody"), request("f"),
	 "wget: bad header line: content-length: -5\n", 1, {}, {}},
	{"a length that is no number", {"-q", "-O", "f", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nbody"), request("f"),
	 "wget: bad header line: content-length: abc\n", 1, {{"f", ""}}, {{"f", ""}}},
	{"an empty length", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nbody"), request("f"),
	 "wget: bad header line: content-length:\n", 1, {}, {}},
	{"a length with a sign", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: +4\r\n\r\nbody"), request("f"),
	 "wget: bad header line: content-length: +4\n", 1, {}, {}},
	{"a length followed by more", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\nbody"), request("f"),
	 "wget: bad header line: content-length: 4, 4\n", 1, {}, {}},
	{"a length past 63 bits", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nbody"), request("f"),
	 "wget: bad header line: content-length: 9223372036854775808\n", 1, {}, {}},
	{"a bad length on a continued file", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Length: -1\r\nContent-Range: bytes 4-7/8\r\n\r\nbody"),
	 request("f", "4"), "wget: bad header line: content-length: -1\n", 1, {{"f", "head"}}, {{"f", "head"}}},
	{"the largest length", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nbody"), request("f"),
	 "wget: connection closed after 4 of 9223372036854775807 bytes\n", 1, {}, {{"f", "body"}}},
	{"blanks after the length", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 4 \t\r\n\r\nbody and more"), request("f"), "", 0, {},
	 {{"f", "body"}}},

	// A status number too large for an int does not wrap into one that is
	// accepted.
	{"a status past the int", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 4294967496 Not Found\r\nContent-Length: 4\r\n\r\npage"), request("f"),
	 "wget: server returned error 2147483647: HTTP/1.1 4294967496 Not Found\r\n", 1, {}, {}},
	{"a status below the int", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 -4294967096 Not Found\r\n\r\npage"), request("f"),
	 "wget: server returned error -2147483648: HTTP/1.1 -4294967096 Not Found\r\n", 1, {}, {}},

	// Control characters and bytes from 0x80 up of the server's text are
	// shown as octal escapes.
	{"a status line that would retitle the terminal", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 404 \x1b]0;owned\x07\x1b[2J\tx\r\n\r\n"), request("f"),
	 "wget: server returned error 404: HTTP/1.1 404 \\033]0;owned\\007\\033[2J\\011x\r\n", 1, {}, {}},
	{"a status line with bytes from 0x80 up", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 404 \xc2\x9b" "2J\xff\r\n\r\n"), request("f"),
	 "wget: server returned error 404: HTTP/1.1 404 \\302\\2332J\\377\r\n", 1, {}, {}},
	{"a '\r' before the end of a status line", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 404 a\rb\n\r\n"), request("f"), "wget: server returned error 404: HTTP/1.1 404 a\\015b\n", 1,
	 {}, {}},
	{"a bad header line that would clear the terminal", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nX\x1b[2J: 1\x7f\r\n\r\nbody"), request("f"),
	 "wget: bad header line: x\\033[2J: 1\\177\r\n\n", 1, {}, {}},
	{"a transfer encoding that would clear the terminal", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nTransfer-Encoding: \x1b[2Jchunked\r\n\r\n"), request("f"),
	 "wget: server wants to do \\033[2Jchunked transfer encoding\n", 1, {}, {}},
	{"a content-range that would clear the terminal", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 206 Partial\r\nContent-Range: \x1b[2J\r\n\r\nxx"), request("f", "4"),
	 "wget: server sent \\033[2J for a range from byte 4\n", 1, {{"f", "0123"}}, {{"f", "0123"}}},
	{"a bad length that would clear the terminal", {"-q", "http://127.0.0.1:{port}/f"},
	 canned("HTTP/1.1 200 OK\r\nContent-Length: 1\x1b[2J\r\n\r\nxx"), request("f"),
	 "wget: bad header line: content-length: 1\\033[2J\n", 1, {}, {}},

	// A symbolic link at the name taken from the URL is not followed; one
	// named with -O is.
	{"a link at the name from the URL", {"-q", "http://127.0.0.1:{port}/profile"}, canned(ok("owned")), "",
	 "wget: fopen(profile): Too many levels of symbolic links\n", 1, {{"target", "secret"}},
	 {{"target", "secret"}, {"profile", "-> target"}}, "", nullptr, false, {{"profile", "target"}}},
	{"a dangling link at the name from the URL", {"-q", "http://127.0.0.1:{port}/profile"}, canned(ok("owned")), "",
	 "wget: fopen(profile): Too many levels of symbolic links\n", 1, {}, {{"profile", "-> target"}}, "", nullptr,
	 false, {{"profile", "target"}}},
	{"a link named with -O is followed", {"-q", "-O", "f", "http://127.0.0.1:{port}/x"}, canned(partial("tail", 4, 8)),
	 request("x", "4"), "", 0, {{"target", "head"}}, {{"target", "headtail"}, {"f", "-> target"}}, "", nullptr, false,
	 {{"f", "target"}}},
	{"a dangling link named with -O is followed", {"-q", "-O", "f", "http://127.0.0.1:{port}/x"}, canned(ok("new")),
	 request("x"), "", 0, {}, {{"target", "new"}, {"f", "-> target"}}, "", nullptr, false, {{"f", "target"}}},

	// Failures before any request.
	{"the output cannot be opened", {"-q", "-O", "no/such/dir", "http://127.0.0.1:{port}/f"}, {}, "",
	 "wget: fopen(no/such/dir): No such file or directory\n", 1, {}, {}},
};

// gtest finds PrintTo through argument-dependent lookup and uses it in failure messages, which
// then show the row's what instead of the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.what;
}

// Holds no state: run_case does all the work for each parameter.
class WgetCase : public testing::TestWithParam<Case> {};

// One test per row of cases.
TEST_P(WgetCase, ReplayedAgainstTheScriptedServer)
{
	// A failed ASSERT inside run_case ends only that call, and with it this test.
	run_case(GetParam());
}

// gtest accepts only letters, digits and '_' in parameter names, so every other character becomes
// '_': "-c -O" gives "_c__O". Names that turn out equal make the instantiation fail.
std::string case_name(const testing::TestParamInfo<Case> &info)
{
	std::string name;
	for (const char *p = info.param.what; *p; p++)
		name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

// Each test's name is case_name of its row.
INSTANTIATE_TEST_SUITE_P(Wget, WgetCase, testing::ValuesIn(cases), case_name);

// Failures before any connection, or of the connection itself.
TEST(Wget, RefusedBeforeTheRequest)
{
	NetNamespace ns;  // nothing listens and no name server answers
	SKIP_UNLESS_NETNS(ns);
	// getopt's own messages begin with the program's name as it was run, so the expected text for
	// those rows is built from self.
	const std::string self = link("wget");
	struct Row {
		std::vector<std::string> args;
		// nullptr unsets http_proxy; "" sets an empty value, and that empty string is then refused
		// as a URL of its own.
		const char *proxy;
		// Exact stderr. 65616 is 65536+80 and -65456 is 80-65536, so a port taken modulo 2^16
		// would land on 80 and be accepted: both must be refused. A "%25" in a zone decodes to
		// '%', so "%25eth%300" is refused, while the bare "%nosuch0" reads the same as
		// "%25nosuch0".
		std::string err;
	} rows[] = {
		{{}, nullptr, wget_usage},
		{{"http://127.0.0.1/a", "http://127.0.0.1/b"}, nullptr, wget_usage},
		{{"-x", "http://127.0.0.1/"}, nullptr, self + ": invalid option -- 'x'\n" + wget_usage},
		// musl's getopt takes no option after the first operand: a second operand.
		{{"http://127.0.0.1/", "-O"}, nullptr,
		 (statically_linked() ? "" : self + ": option requires an argument -- 'O'\n") + wget_usage},
		{{"https://127.0.0.1/"}, nullptr, "wget: not an http url: https://127.0.0.1/\n"},
		{{"HTTP://127.0.0.1/"}, nullptr, "wget: not an http url: HTTP://127.0.0.1/\n"},
		{{"http://127.0.0.1/"}, "", "wget: not an http url: \n"},
		{{"http://127.0.0.1/"}, "proxy:3128", "wget: not an http url: proxy:3128\n"},
		{{"http://127.0.0.1:65616/x"}, nullptr, "wget: not an http url: http://127.0.0.1:65616/x\n"},
		{{"http://127.0.0.1:-65456/x"}, nullptr, "wget: not an http url: http://127.0.0.1:-65456/x\n"},
		{{"http://user:pw@127.0.0.1/x#y"}, nullptr, "wget: not an http url: http://user:pw@127.0.0.1/x#y\n"},
		{{"http://127.0.0.1/"}, "http://127.0.0.1:65616", "wget: not an http url: http://127.0.0.1:65616\n"},
		{{"-c", "http://127.0.0.1:9/x"}, nullptr, "wget: cannot specify continue (-c) without a filename (-O)\n"},
		{{"http://127.0.0.1:9/x"}, nullptr, "wget: connect(127.0.0.1): Connection refused\n"},
		{{"http://no-such-host.invalid/x"}, nullptr, "wget: cannot resolve no-such-host.invalid\n"},
		// IPv6: an address in brackets, and nothing else in them.
		{{"http://[::1"}, nullptr, "wget: not an http url: http://[::1\n"},
		{{"http://[]/x"}, nullptr, "wget: not an http url: http://[]/x\n"},
		{{"http://[127.0.0.1]/x"}, nullptr, "wget: not an http url: http://[127.0.0.1]/x\n"},
		{{"http://[localhost]/x"}, nullptr, "wget: not an http url: http://[localhost]/x\n"},
		{{"http://[::1]x/"}, nullptr, "wget: not an http url: http://[::1]x/\n"},
		{{"http://[::1%25]x/"}, nullptr, "wget: not an http url: http://[::1%25]x/\n"},
		{{"http://[::1%25eth%300]/"}, nullptr, "wget: not an http url: http://[::1%25eth%300]/\n"},
		// Refused after the zone was read: shown as it came.
		{{"http://[fe80::1%25eth0]:0/x"}, nullptr, "wget: not an http url: http://[fe80::1%25eth0]:0/x\n"},
		{{"http://[fe80::1%25eth0]x/"}, nullptr, "wget: not an http url: http://[fe80::1%25eth0]x/\n"},
		{{"http://127.0.0.1/"}, "http://[fe80::1%25eth0]:65536", "wget: not an http url: http://[fe80::1%25eth0]:65536\n"},
		{{"http://::1/x"}, nullptr, "wget: not an http url: http://::1/x\n"},
		{{"http://2001:db8::1:8080/x"}, nullptr, "wget: not an http url: http://2001:db8::1:8080/x\n"},
		{{"http://127.0.0.1/"}, "http://::1:3128", "wget: not an http url: http://::1:3128\n"},
		{{"http://127.0.0.1/"}, "http://[::1:3128", "wget: not an http url: http://[::1:3128\n"},
		{{"http://[::1]:9/x"}, nullptr, "wget: connect([::1]): Connection refused\n"},
		{{"http://[::1%25lo]:9/x"}, nullptr, "wget: connect([::1%lo]): Connection refused\n"},
		{{"http://[2001:db8::1]/x"}, nullptr, "wget: connect([2001:db8::1]): Network is unreachable\n"},
		{{"http://[fe80::1]/x"}, nullptr, "wget: connect([fe80::1]): Invalid argument\n"},
		{{"http://[fe80::1%25nosuch0]/x"}, nullptr, "wget: unknown interface nosuch0 in fe80::1%nosuch0\n"},
		{{"http://[fe80::1%nosuch0]/x"}, nullptr, "wget: unknown interface nosuch0 in fe80::1%nosuch0\n"},
		{{"http://127.0.0.1/x"}, "http://[::1]:3128", "wget: connect([::1]): Connection refused\n"},
		{{"http://[::1]/x"}, "http://[fe80::1%25nosuch0]:3128", "wget: unknown interface nosuch0 in fe80::1%nosuch0\n"},
		{{"http://no-such-host.invalid/x"}, "http://127.0.0.2:3128", "wget: connect(127.0.0.2): Connection refused\n"},
		{{"http://127.0.0.1/x"}, "http://proxy.invalid:3128", "wget: cannot resolve proxy.invalid\n"},
	};
	// All rows share one directory, which each row expects to stay empty.
	TempDir dir;
	InDir in(dir.path());
	for (const Row &row : rows) {
		// Set inside the loop body, so each row's setting ends with its pass and the next row
		// starts from its own.
		ScopedEnv env("http_proxy", row.proxy);
		// None of these runs reaches a server; every one must fail with status 1, no stdout and no
		// file.
		Result r = run_applet("wget", row.args);
		EXPECT_EQ(r.err, row.err) << testing::PrintToString(row.args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 1);
		// Even a failed connect or name lookup must not leave the output file behind.
		EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{}));
	}
}

// Over a veth pair to a namespace of the test's own: the server, or a
// proxy, there on its global or its link-local address, the latter
// reached through the interface here named in the URL's zone.
TEST(Wget, OverAnIpv6Link)
{
	// The link to the second namespace is built from within this one.
	NetNamespace ns;
	SKIP_UNLESS_NETNS(ns);
	// The pair whose far end the servers use; rows name the near interface in the URL's zone.
	Ipv6Link link;
	ASSERT_TRUE(link.made()) << link.why_not();
	TempDir dir;
	InDir in(dir.path());
	// server is the address the scripted server listens on, in the other namespace; url is what
	// wget is given; request is the start of what the server must receive.
	struct Row {
		const char *server;
		const char *url;
		const char *proxy;
		const char *request;
	} rows[] = {
		{"2001:db8:28::2", "http://[2001:db8:28::2]:{port}/f", nullptr,
		 "GET /f HTTP/1.1\r\nHost: [2001:db8:28::2]:{port}\r\n"},
		{"fe80::2%far6", "http://[fe80::2%25near6]:{port}/f", nullptr, "GET /f HTTP/1.1\r\nHost: [fe80::2]:{port}\r\n"},
		{"fe80::2%far6", "http://[fe80::2%near6]:{port}/f", nullptr, "GET /f HTTP/1.1\r\nHost: [fe80::2]:{port}\r\n"},
		{"fe80::2%far6", "http://target.invalid/f", "http://[fe80::2%25near6]:{port}",
		 "GET http://target.invalid/f HTTP/1.1\r\nHost: target.invalid\r\n"},
	};
	// Each row gets its own server and leaves the shared directory empty for the next.
	for (const Row &row : rows) {
		std::unique_ptr<ScriptedServer> server;
		// The server is created by the callback given to link.there, in the other namespace, so
		// its socket belongs there; the unique_ptr carries it back to this side.
		link.there([&] { server = std::make_unique<ScriptedServer>(canned(ok("over IPv6\n")), row.server); });
		const std::string port = server->port_text();
		// A proxy row sends the request to the link-local server, which must see the absolute form
		// with the target's Host.
		ScopedEnv env("http_proxy", row.proxy ? with_port(row.proxy, port).c_str() : nullptr);
		Result r = run_applet("wget", {"-q", with_port(row.url, port)});
		EXPECT_EQ(r.err, "") << row.url;
		EXPECT_EQ(r.status, 0) << row.url;
		EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"f", "over IPv6\n"}})) << row.url;
		// Only the request line and Host differ between rows; the common tail is appended here.
		// The zone never appears in Host: "[fe80::2%25near6]" is sent as "[fe80::2]".
		EXPECT_EQ(server->request(), with_port(row.request, port) + "User-Agent: Wget\r\nConnection: close\r\n\r\n");
		// Removes the row's file so the next row's comparison sees only its own download.
		unlink("f");
	}
}

// As root, a refused status must not remove a device that is named as the
// output. Run in a mount namespace with a /dev of its own.
TEST(Wget, ARefusedStatusLeavesADeviceAlone)
{
	// The directory is made before the mount namespace is entered.
	TempDir dir;
	MountNamespace ns;
	SKIP_UNLESS_MOUNTNS(ns);
	// Checked after the namespace is made: mknod of a character device needs root.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to make a device node";
	// A private tmpfs of 65536 bytes over /dev inside the namespace, so the node made next and
	// anything wget does to it stay out of the real /dev.
	ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "size=65536"), 0) << strerror(errno);
	// A character device with the numbers Linux gives the null device, at the name wget is given
	// with -O.
	ASSERT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
	// The 404 is what tempts wget to remove a new output file; here the name is a device.
	ScriptedServer server(canned("HTTP/1.1 404 Not Found\r\n\r\n"));
	ScopedEnv env("http_proxy", nullptr);
	Result r = run_applet("wget", {"-q", "-O", "/dev/null", "http://127.0.0.1:" + server.port_text() + "/x"});
	EXPECT_EQ(r.err, "wget: server returned error 404: HTTP/1.1 404 Not Found\r\n");
	EXPECT_EQ(r.status, 1);
	struct stat st;
	// stat follows links: the name must still exist and be a character device afterwards.
	ASSERT_EQ(stat("/dev/null", &st), 0) << "the device was removed";
	EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// As root in a folder that others write: an entry that another user put
// at the name taken from the URL is refused and left as it was, and
// nothing there is waited for. A file named with -O is the user's choice:
// a device is written.
TEST(Wget, EntriesPlantedAtTheName)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to plant entries of another user";
	TempDir dir;
	InDir in(dir.path());
	ScopedEnv env("http_proxy", nullptr);
	// A uid other than root's, given to the planted entries so they belong to someone else.
	const uid_t other = 65534;
	// A null device node made once in the directory and reused by every row; the link_to_device
	// row points at it and the device_named row writes to it.
	ASSERT_EQ(mknod("null", S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
	// The kinds of entry planted at "f", plus the one row that names the device itself with -O.
	enum class Entry { their_file, hard_link, fifo, link_to_device, device_named };
	struct Row {
		const char *what;
		Entry entry;
		std::string err;
		int status;
	} rows[] = {
		{"another user's file", Entry::their_file, "wget: f belongs to another user: left alone\n", 1},
		{"a hard link to our file", Entry::hard_link, "wget: f has another link: left alone\n", 1},
		{"a FIFO", Entry::fifo, "wget: f is not a regular file: left alone\n", 1},
		{"a link to a device", Entry::link_to_device, "wget: fopen(f): Too many levels of symbolic links\n", 1},
		{"a device named with -O", Entry::device_named, "", 0},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		struct stat before{}, after{};
		// Plants the row's entry at "f" before the run; the device row plants nothing and uses
		// "null".
		switch (row.entry) {
		case Entry::their_file:
			ASSERT_TRUE(write_file("f", "theirs"));
			ASSERT_EQ(chown("f", other, other), 0);
			break;
		case Entry::hard_link:
			ASSERT_TRUE(write_file("passwd", "root:x:0:0"));
			// The qualified name picks the system call, not the harness's one-argument link used
			// elsewhere in these tests.
			ASSERT_EQ(::link("passwd", "f"), 0);
			break;
		case Entry::fifo:
			ASSERT_EQ(mkfifo("f", 0666), 0);
			ASSERT_EQ(chown("f", other, other), 0);
			break;
		case Entry::link_to_device:
			ASSERT_EQ(symlink("null", "f"), 0);
			// lchown changes the owner of the link itself; chown would follow it to the device.
			ASSERT_EQ(lchown("f", other, other), 0);
			break;
		case Entry::device_named:
			break;
		}
		// The device row checks the device node; all others check the planted "f".
		const char *name = row.entry == Entry::device_named ? "null" : "f";
		// lstat, so a link is described as itself and not as the device it points to.
		ASSERT_EQ(lstat(name, &before), 0);
		// Only a regular file is read: reading the FIFO would block until a writer came.
		const std::string contents = S_ISREG(before.st_mode) ? read_file(name) : "";
		ScriptedServer server(canned(ok("new data")));
		std::string url = "http://127.0.0.1:" + server.port_text() + "/f";
		Options opt;
		opt.timeout_ms = 10000;
		Result r = row.entry == Entry::device_named ? run_applet("wget", {"-q", "-O", "null", url}, opt)
							    : run_applet("wget", {"-q", url}, opt);
		EXPECT_FALSE(r.timed_out);
		// A refused entry must be refused before any request is sent, so the server saw nothing;
		// only the device row expects a full request.
		EXPECT_EQ(server.request(), row.status ? "" : with_port(request("f"), server.port_text()));
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
		ASSERT_EQ(lstat(name, &after), 0);
		// Mode, owner, link count and device numbers together catch the entry being replaced,
		// chowned, unlinked or retargeted.
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(after.st_uid, before.st_uid);
		EXPECT_EQ(after.st_nlink, before.st_nlink);
		EXPECT_EQ(after.st_rdev, before.st_rdev);
		if (S_ISREG(before.st_mode))
			EXPECT_EQ(read_file(name), contents);
		// Cleans up for the next row; "passwd" exists only after the hard-link row, and "null" is
		// kept for the later rows.
		unlink("f");
		unlink("passwd");
	}
}

// A full disk: the write that fails, or the flush at the end, is reported
// with the output's name, with or without the progress line, and what was
// written stays. A write that fails ends the copy: the server is not read
// to its end.
TEST(Wget, WriteErrorsAreReported)
{
	TempDir dir;
	MountNamespace ns;
	SKIP_UNLESS_MOUNTNS(ns);
	// A 32768-byte tmpfs over the directory, inside the namespace, so writes to "out" fill up
	// quickly.
	ASSERT_TRUE(ns.mount_tmpfs(dir.path(), 32768));
	ScopedEnv env("http_proxy", nullptr);
	struct Row {
		size_t size;  // of the body; the disk holds 32 KiB
		bool to_stdout;
		const char *file = nullptr;  // else "out" on the small disk
		// The rows with a file write to /dev/full, whose every write fails with ENOSPC; the 32 MiB
		// row checks that the copy stops early.
		bool meter = false;          // the progress line on (it goes to stderr)
	} rows[] = {{1 << 20, false},
		    {40000, false},
		    {1 << 20, true},
		    {40000, true},
		    {100, false, "/dev/full"},
		    {100, true, "/dev/full"},
		    {1 << 20, false, "/dev/full", true},
		    {32 << 20, false, "/dev/full"}};
	for (const Row &row : rows) {
		// Without a file, the output is "out" on the small disk.
		std::string file = row.file ? row.file : dir / "out";
		SCOPED_TRACE(std::to_string(row.size) + (row.to_stdout ? " to stdout on " : " to ") + file +
			     (row.meter ? ", the meter on" : ""));
		// The body in blocks of 256 KiB, to count what the server could send.
		const std::string data = random_bytes(row.size, 7);
		// The head is the first chunk; the body follows in 256 KiB chunks so that sent() shows how
		// far the server got.
		Reply reply{{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(row.size) + "\r\n\r\n"}}};
		// 1 MiB makes 4 body chunks, 40000 bytes one, and 32 MiB 128.
		for (size_t at = 0; at < data.size(); at += 256 << 10)
			reply.chunks.push_back({data.substr(at, 256 << 10)});
		ScriptedServer server(reply);
		std::string url = "http://127.0.0.1:" + server.port_text() + "/x";
		std::vector<std::string> args{"-O", file, url};
		// -q goes first unless the row wants the progress line.
		if (!row.meter)
			args.insert(args.begin(), "-q");
		// With to_stdout, the output file is stdout itself and wget writes "-"; the arguments are
		// fixed and the row's meter is not used.
		Result r = row.to_stdout ? run_applet_to(file, "wget", {"-q", "-O", "-", url}) : run_applet("wget", args);
		// The message names the output as wget was given it: "-" for stdout, else the path.
		const std::string err = "wget: write(" + (row.to_stdout ? std::string("-") : file) + "): No space left on device\n";
		// With the meter on, stderr holds progress output before the error, so only the text from
		// the last "wget: " on is compared.
		EXPECT_EQ(row.meter && r.err.rfind("wget: ") != std::string::npos ? r.err.substr(r.err.rfind("wget: ")) : r.err,
			  err);
		EXPECT_EQ(r.status, 1);
		server.request();
		// The bound is half the body or 2 MiB, whichever is larger: 16 MiB for the 32 MiB row,
		// which shows the copy stopped at the first failed write; 2 MiB for the others.
		EXPECT_LT(server.sent(), std::max<size_t>(row.size / 2, 2 << 20));
		struct stat st;
		EXPECT_EQ(stat(file.c_str(), &st), 0);
		// /dev/full must still be a character device: a failed write must not replace it.
		if (row.file) {
			EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
			continue;
		}
		// Something was written to the small disk and it stays, no more than the disk holds.
		EXPECT_GT(st.st_size, 0);
		EXPECT_LE(st.st_size, 32768);
		// Frees the small disk for the next row.
		unlink(file.c_str());
	}
}

// Started without stdout or stderr, wget never takes that number for its
// connection: the server gets the request and nothing else, whatever is
// written to the closed descriptor.
TEST(Wget, ClosedStandardDescriptorsAreNotTheConnection)
{
	ScopedEnv env("http_proxy", nullptr);
	const struct Row {
		const char *what;
		std::vector<std::string> args;
		// Bit n closes descriptor n at start: 1 << 0 stdin, 1 << 1 stdout, 1 << 2 stderr.
		unsigned closed;
		std::string reply;
		const char *err;
		// With stderr closed, the 404 row still fails with status 1 while its stderr stays empty.
		int status;
		std::map<std::string, std::string> after;
	} rows[] = {
		{"the body to a closed stdout", {"-q", "-O", "-"}, 1 << 1, ok(body), "wget: write(-): Bad file descriptor\n", 1,
		 {}},
		{"the meter to a closed stderr", {}, 1 << 2, ok(body), "", 0, {{"x", body}}},
		{"a diagnostic to a closed stderr", {}, 1 << 2, ok("gone", "HTTP/1.1 404 Not Found"), "", 1, {}},
		{"a closed stdin", {"-q"}, 1 << 0, ok(body), "", 0, {{"x", body}}},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		TempDir dir;
		InDir in(dir.path());
		// The body's second half a while later: the meter draws between.
		const size_t half = std::min<size_t>(1500, row.reply.size());
		ScriptedServer server(Reply{{{row.reply.substr(0, half)}, {row.reply.substr(half), 1200}}, 10000});
		std::vector<std::string> args = row.args;
		args.push_back("http://127.0.0.1:" + server.port_text() + "/x");
		Options opt;
		// The descriptor is closed when wget starts; the connection it then opens could take that
		// number.
		opt.start_closed = row.closed;
		Result r = run_applet("wget", args, opt);
		EXPECT_FALSE(r.timed_out);
		// The request and nothing else: any body or message written to the closed descriptor would
		// reach the server if the socket took that number.
		EXPECT_EQ(server.request(), with_port(request("x"), server.port_text()));
		EXPECT_EQ(r.err, row.err);
		// Nothing may reach stdout; the first row's body fails to write instead.
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, row.status);
		EXPECT_EQ(files_in(dir.path()), row.after);
	}
}

// A server that stalls in the middle of the body: wget waits, with or
// without its progress line, until a signal ends it; what arrived before
// the stall is in the file, for -c to continue, the last part of a block
// included (the line counts whole blocks).
TEST(Wget, StalledBodyEndedByASignal)
{
	TempDir dir;
	InDir in(dir.path());
	ScopedEnv env("http_proxy", nullptr);
	// 1500 of the 3000 bytes promised; the server then holds the connection and sends no more.
	const std::string head = body.substr(0, 1500);
	struct Row {
		const char *what;
		int signo;
		int wait_ms;  // from the first bytes in the file to the signal
		bool quiet;
		// Ignored signals stay ignored across exec, so the SIGHUP sent later reaches a wget that
		// ignores it.
		bool hangup_ignored = false;  // as under nohup: a SIGHUP comes first and changes nothing
	} rows[] = {
		{"quiet, interrupted", SIGINT, 1500, true},
		{"quiet, terminated", SIGTERM, 1500, true},
		{"hung up, with the progress line", SIGHUP, 6500, false},
		{"a hang-up ignored from the start", SIGTERM, 1500, true, true},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		struct sigaction ignore{}, old{};
		ignore.sa_handler = SIG_IGN;
		// With nullptr as the new action, sigaction only records the current one in old; that is
		// restored after the run.
		sigaction(SIGHUP, row.hangup_ignored ? &ignore : nullptr, &old);
		ScriptedServer server(Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + head}}, 30000});
		// stdout goes to this terminal; stderr is captured separately in r.err.
		Pty pty(80);
		ASSERT_TRUE(pty.opened());
		// Filled in by run_applet through opt.pid once wget is running; the stopper thread polls
		// it.
		std::atomic<pid_t> pid{0};
		std::thread stopper([&] {
			// Waits up to 2000 × 5 ms = 10 s for the pid and for the output file to appear.
			for (int i = 0; i < 2000 && (pid == 0 || access("f", F_OK) != 0); i++)
				usleep(5000);
			// The clock starts at the file's appearance; the progress row waits 6500 ms so that
			// the line has shown the stall.
			usleep(row.wait_ms * 1000);
			// The SIGHUP comes half a second before the row's signal; it must change nothing.
			if (pid > 0 && row.hangup_ignored) {
				kill(pid, SIGHUP);
				usleep(500000);
			}
			if (pid > 0)
				kill(pid, row.signo);
		});
		Options opt;
		opt.pid = &pid;
		// 15 s covers the longest wait; a wget that outlives it shows as timed_out.
		opt.timeout_ms = 15000;
		std::vector<std::string> args{"-O", "f", "http://127.0.0.1:" + server.port_text() + "/f"};
		if (row.quiet)
			args.insert(args.begin(), "-q");
		Result r = run_applet_to(pty.path(), "wget", args, opt);
		// Joined before any check, so the thread is not left running if a check stops the test.
		stopper.join();
		sigaction(SIGHUP, &old, nullptr);
		EXPECT_FALSE(r.timed_out);
		// A negative status stands for the signal that ended the process.
		EXPECT_EQ(r.status, -row.signo);
		if (row.quiet)
			EXPECT_EQ(r.err, "");
		else
			EXPECT_NE(r.err.find("|  1024     - stalled -"), std::string::npos) << testing::PrintToString(r.err);
		// All 1500 bytes are in the file, including those past the last whole block.
		EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"f", head}}));
		unlink("f");
	}
}


// Two downloads over a veth pair between two namespaces of the test's own,
// the servers on one side, wget on the other. Once each part is in, the
// link to the first server dies (all that goes to or comes from it is
// dropped, as when its machine is switched off); the second server stays,
// alive but silent. The first run ends with the read error, the part kept
// for -c, within about two minutes; the second still waits then, and ends
// at Ctrl-C, its part kept too. A third server takes the connection but
// never receives the request: that run ends in the same two minutes.
TEST(Wget, ADeadLinkEndsTheRunASilentServerIsWaitedFor)
{
	NetNamespace servers;
	SKIP_UNLESS_NETNS(servers);
	TempDir dir;
	ScopedEnv env("http_proxy", nullptr);
	const std::string dead_part(1500, 'd'), silent_part(700, 's');
	// The client thread's id once it is in its own namespace, -1 if entering failed; the veth peer
	// is moved into that thread's namespace by this id.
	std::atomic<pid_t> client_tid{0};
	// linked releases the client once both ends are configured; over releases the servers, or the
	// client wait when setup fails.
	std::atomic<bool> linked{false}, over{false};
	// Counts the servers whose part was fully acknowledged; the cut waits for 2.
	std::atomic<int> sent{0};
	// Filled by the client's threads and read only after client.join().
	Result dead, silent, unheard;
	bool silent_waited = false;
	std::string url[3];

	// wget's side: a namespace of its own, b0 (10.77.5.2) its end of the pair.
	std::thread client([&] {
		NetNamespace ns;
		// gettid and not getpid: the namespace belongs to this thread only.
		client_tid = ns.entered() ? gettid() : -1;
		// Waits up to 6000 × 10 ms = 60 s for the other side to link up, or to give up.
		for (int i = 0; i < 6000 && !linked && !over; i++)
			usleep(10000);
		// Without a link or an address, the runs never start and the asserts below report why.
		if (!linked || shell("ip addr add 10.77.5.2/24 dev b0 && ip link set b0 up").status != 0)
			return;
		Options opt, silent_opt;
		// 200 s, above the roughly two minutes the dead run is expected to take, so only a wget
		// that never ends is timed out.
		opt.timeout_ms = silent_opt.timeout_ms = 200000;
		std::atomic<pid_t> silent_pid{0};
		std::atomic<bool> silent_ended{false};
		silent_opt.pid = &silent_pid;
		// The silent run gets its own thread, which records whether it ended on its own.
		std::thread waiting([&] {
			silent = run_applet("wget", {"-q", "-O", dir / "silent", url[1]}, silent_opt);
			silent_ended = true;
		});
		std::thread asking([&] { unheard = run_applet("wget", {"-q", "-O", dir / "unheard", url[2]}, opt); });
		// Runs on this thread; after the unheard run ends too, the silent one must still be
		// running.
		dead = run_applet("wget", {"-q", "-O", dir / "dead", url[0]}, opt);
		asking.join();
		// Both conditions: a silent run that never started counts as not waited for.
		silent_waited = !silent_ended && silent_pid > 0;
		// SIGINT, as Ctrl-C would send; the silent run must end with it.
		if (silent_pid > 0)
			kill(silent_pid, SIGINT);
		waiting.join();
	});
	// Waits up to 60 s for the client to enter its namespace.
	for (int i = 0; i < 6000 && client_tid == 0; i++)
		usleep(10000);
	Result made{};
	// a0 stays in the servers' namespace; its peer b0 goes to the client's.
	if (client_tid > 0)
		made = shell("ip link add a0 type veth peer name b0 netns " + std::to_string(client_tid) +
			     " && ip addr add 10.77.5.1/24 dev a0 && ip link set a0 up");
	// Each server answers at once with the head and its part, waits until
	// the other side holds every byte of it, and then sends nothing more.
	auto server = [&](const std::string &part) {
		// part is captured by copy: the argument of the outer lambda is gone by the time a
		// connection arrives.
		return [&, part](int fd) {
			// One byte of the request is enough: the answer that follows acknowledges it.
			receive(fd, 1);  // the request: the answer acknowledges it
			int unacknowledged = 1;
			// SIOCOUTQ counts bytes sent but not yet acknowledged; polled for up to 60 s until it
			// reaches 0.
			if (send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + part))
				for (int i = 0; i < 6000 && ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0; i++)
					usleep(10000);
			// Counts only a part the client fully received, so the cut cannot drop any of it.
			sent += unacknowledged == 0;
			// Then holds the connection open, sending nothing, until over or for up to 300 s.
			for (int i = 0; i < 30000 && !over; i++)
				usleep(10000);
		};
	};
	TcpServer dying(server(dead_part), "10.77.5.1", 0, 60000), living(server(silent_part), "10.77.5.1", 0, 60000);
	// The third takes the connection, but no segment that carries data
	// reaches it: the request is never acknowledged.
	TcpServer deaf([&](int) {
		for (int i = 0; i < 30000 && !over; i++)
			usleep(10000);
	}, "10.77.5.1", 0, 60000);
	url[0] = "http://10.77.5.1:" + dying.port_text() + "/f";
	url[1] = "http://10.77.5.1:" + living.port_text() + "/f";
	url[2] = "http://10.77.5.1:" + deaf.port_text() + "/f";
	// Drops arriving segments to deaf's port whose IPv4 total length exceeds 100 bytes: the
	// handshake's segments are shorter, the request is not.
	Result mute = shell("nft 'add table inet mute; add chain inet mute in { type filter hook input priority 0; }; "
			    "add rule inet mute in tcp dport " + deaf.port_text() + " ip length > 100 drop'");
	// Releases the client only when both the link and the rule are in place.
	linked = made.status == 0 && mute.status == 0;
	// Up to 60 s for both parts to be acknowledged before the cut.
	for (int i = 0; i < 6000 && linked && sent < 2; i++)
		usleep(10000);
	const std::string port = dying.port_text();
	// Drops everything to or from the dying server's port in both directions, as if its machine
	// were off; the silent server's port is left alone.
	Result cut = shell("nft 'add table inet cut; add chain inet cut in { type filter hook input priority 0; }; "
			   "add chain inet cut out { type filter hook output priority 0; }; "
			   "add rule inet cut in tcp dport " + port + " drop; add rule inet cut out tcp sport " + port + " drop'");
	// over is set when there was no link or no cut, so the held connections close and the runs
	// end; otherwise it stays false until the client is done.
	over = !linked || cut.status != 0;  // no cut: the runs end with their servers
	// Returns once all three runs have ended, the silent one through SIGINT.
	client.join();
	// Releases any server handlers still holding their connections.
	over = true;
	// The asserts come after the join: returning with a joinable std::thread would call
	// std::terminate.
	ASSERT_GT(client_tid, 0) << "needs a second network namespace";
	ASSERT_EQ(made.status, 0) << made.err;
	ASSERT_EQ(mute.status, 0) << mute.err;
	ASSERT_EQ(sent, 2);
	ASSERT_EQ(cut.status, 0) << cut.err;
	EXPECT_FALSE(dead.timed_out);
	// The dead link ends the run with a read timeout, not with the 200 s limit.
	EXPECT_EQ(dead.err, "wget: network read error: Connection timed out\n");
	EXPECT_EQ(dead.status, 1);
	// The part that arrived before the cut stays for -c.
	EXPECT_EQ(read_file(dir / "dead"), dead_part);
	// The silent server's run must still have been waiting when the other two ended.
	EXPECT_TRUE(silent_waited) << "the silent server's run ended first: " << silent.err;
	EXPECT_EQ(silent.status, -SIGINT);
	EXPECT_EQ(read_file(dir / "silent"), silent_part);
	EXPECT_FALSE(unheard.timed_out);
	// The connection opened but no answer came, since the request never reached the server.
	EXPECT_EQ(unheard.err, "wget: no response from server\n");
	EXPECT_EQ(unheard.status, 1);
	// That run's output file is removed, as after a refused status.
	EXPECT_NE(access((dir / "unheard").c_str(), F_OK), 0) << "the run's own file is left";
}

}  // namespace

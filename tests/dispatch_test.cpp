// Choosing the applet: invocation names, the listing, re-dispatch on the
// first argument, and "--help".
#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace harness;

namespace {

// Each text is compared, through usage(), byte for byte with what the applet writes to stderr, so
// a change to an applet's usage must be copied here too.
const char nc_usage[] = "nc [IP] [port]\n\nNetcat opens a pipe to IP:port\n";
const char ping_usage[] =
	"ping [OPTION]... host\n\nSend ICMP ECHO_REQUEST packets to network hosts.\n\n"
	"Options:\n\t-c COUNT\tSend only COUNT pings.\n"
	"\t-s SIZE\t\tSend SIZE data bytes in packets (default=56).\n"
	"\t-q\t\tQuiet mode, only displays output at start\n\t\t\tand when finished.\n";
const char ifconfig_usage[] =
	"ifconfig [-a] [-i] [-v] <interface> [<address>]\n\nconfigure a network interface\n\n"
	"Options:\n  [[-]broadcast [<address>]]  [[-]pointopoint [<address>]]\n"
	"  [netmask <address>]  [dstaddr <address>]  [tunnel <adress>]\n"
	"  [hw ether <address>]  [metric <NN>]  [mtu <NN>]\n"
	"  [[-]trailers]  [[-]arp]  [[-]allmulti]\n  [multicast]  [[-]promisc]\n"
	"  [mem_start <NN>]  [io_addr <NN>]  [irq <NN>]  [media <type>]\n  [up|down] ...\n\n";
const char route_usage[] = "route [{add|del|flush}]\n\nList kernel routing tables\n";
const char wget_usage[] =
	"wget [-c] [-O file] url\n\nwget retrieves files via HTTP\n\nOptions:\n"
	"\t-c\tcontinue retrieval of aborted transfers\n\t-O\tsave to filename ('-' for stdout)\n";

// One table row: the whole argument vector with its invocation name, the exact stderr expected and
// the exit status; stdout must be empty for every row.
struct Case {
	const char *what;
	std::vector<std::string> argv;  // argv[0] is the invocation name; the file run is the program
	std::string err;
	int status;
};

// Rows that reach no applet expect the listing and status 255, and rows that reach one expect its
// usage with status 1 or its own diagnostic. Re-dispatch happens once only: a first argument
// naming the toolbox again lists.
const Case cases[] = {
	{"own name, no arguments", {"marlet-pico"}, listing(), 255},
	{"own name through a path", {"/usr/local/bin/marlet-pico"}, listing(), 255},
	{"a name that is no applet's", {"netkit"}, listing(), 255},
	{"a name ending in a slash is empty", {"/bin/nc/"}, listing(), 255},
	{"an empty name", {""}, listing(), 255},
	{"names are case-sensitive", {"NC", "127.0.0.1", "1"}, listing(), 255},
	{"--help under the own name is no applet", {"marlet-pico", "--help"}, listing(), 255},
	{"a first argument that is no applet", {"marlet-pico", "netcat", "x"}, listing(), 255},
	{"a second arrival lists", {"marlet-pico", "marlet-pico", "nc"}, listing(), 255},
	{"a second arrival through a path lists", {"marlet-pico", "/sbin/marlet-pico", "nc", "h", "1"}, listing(), 255},
	{"re-dispatch to a name that is no applet's", {"other", "also-other"}, listing(), 255},

	{"--help", {"nc", "--help"}, usage(nc_usage), 1},
	{"--help through a path", {"/usr/bin/nc", "--help"}, usage(nc_usage), 1},
	{"--help with more arguments", {"nc", "--help", "127.0.0.1", "80"}, usage(nc_usage), 1},
	{"--help after re-dispatch", {"marlet-pico", "nc", "--help"}, usage(nc_usage), 1},
	{"--help after re-dispatch through a path", {"marlet-pico", "/bin/nc", "--help"}, usage(nc_usage), 1},
	{"--help is matched whole", {"nc", "--helpme"}, usage(nc_usage), 1},
	{"--help for ping", {"ping", "--help"}, usage(ping_usage), 1},
	{"--help for ifconfig", {"/sbin/ifconfig", "--help"}, usage(ifconfig_usage), 1},
	{"--help for route", {"route", "--help"}, usage(route_usage), 1},
	{"--help for wget", {"wget", "--help"}, usage(wget_usage), 1},
	// Later in the vector it is the applet's: nc takes it for a port, and refuses it.
	{"--help third is left to the applet", {"nc", "127.0.0.1", "--help"}, "nc: port --help is not in 1..65535\n", 1},
	{"re-dispatch names diagnostics after the applet",
	 {"marlet-pico", "/usr/bin/nc", "127.0.0.1", "0"}, "nc: port 0 is not in 1..65535\n", 1},
};

TEST(Dispatch, Table)
{
	for (const Case &c : cases) {
		Result r = run_as(c.argv[0], {c.argv.begin() + 1, c.argv.end()});
		// c.what names the failing row, since one test covers the whole table.
		EXPECT_EQ(r.err, c.err) << c.what;
		EXPECT_EQ(r.out, "") << c.what;
		EXPECT_EQ(r.status, c.status) << c.what;
	}
}

TEST(Dispatch, ThroughInstalledLinks)
{
	const std::pair<const char *, const char *> applets[] = {
		{"ifconfig", ifconfig_usage}, {"nc", nc_usage}, {"ping", ping_usage},
		{"route", route_usage}, {"wget", wget_usage}};
	for (const auto &[applet, text] : applets) {
		Result r = run_applet(applet, {"--help"});
		EXPECT_EQ(r.err, usage(text)) << applet;
		EXPECT_EQ(r.status, 1) << applet;
	}
	// One argument is too few for nc, which answers with its usage and status 1 rather than a
	// diagnostic.
	Result r = run_applet("nc", {"127.0.0.1"});
	EXPECT_EQ(r.err, usage(nc_usage));
	EXPECT_EQ(r.status, 1);
}

TEST(Dispatch, EmptyArgumentVectorLists)
{
	// An empty vector cannot be given under emulation, so the check that argc 0 lists is skipped
	// there.
	SKIP_IF_EMULATED("it always hands the program an argv[0]");
	Result r = run_file(program(), {});
	EXPECT_EQ(r.err, listing());
	EXPECT_EQ(r.status, 255);
}

// Under its own name with "nc" first, the toolbox runs nc as if invoked as
// nc: the vector is shifted by one in place, so that the process's command
// line reads "nc host port", with zero bytes where "marlet-pico " stood.
TEST(Dispatch, RedispatchShiftsTheArgumentsInPlace)
{
	// A bare name and a path-qualified one must shift the same way.
	for (const char *name : {"nc", "/bin/nc"}) {
		// The child's pid, filled in through opt.pid and read inside the server callback, hence
		// atomic.
		std::atomic<pid_t> pid{0};
		std::string cmdline, got;
		TcpServer server([&](int fd) {
			got = receive(fd);
			char path[64];
			// Read while the connection is open and before "pong" is sent, so the child still runs
			// and its /proc entry exists.
			snprintf(path, sizeof path, "/proc/%d/cmdline", pid.load());
			FILE *f = fopen(path, "r");
			char buf[256];
			// A file that cannot be opened leaves n at 0, so cmdline stays empty and the
			// comparison below fails.
			size_t n = f ? fread(buf, 1, sizeof buf, f) : 0;
			if (f)
				fclose(f);
			cmdline.assign(buf, n);
			send_all(fd, "pong\n");
		});
		Options opt;
		opt.input = "ping\n";
		opt.pid = &pid;
		Result r = run_as("/opt/bin/marlet-pico", {name, "127.0.0.1", server.port_text()}, opt);
		EXPECT_EQ(r.out, "pong\n") << name;
		EXPECT_EQ(r.err, "") << name;
		EXPECT_EQ(r.status, 0) << name;
		EXPECT_EQ(got, "ping\n") << name;
		// The expected shifted vector: each argument followed by its terminating zero byte.
		std::string shifted = std::string(name) + '\0' + "127.0.0.1" + '\0' + server.port_text() + '\0';
		if (!emulated()) {  // under one, /proc shows the emulator's command line
			// The vector keeps its length, so the 20 characters of "/opt/bin/marlet-pico" plus
			// their terminator leave 21 zero bytes at the end.
			EXPECT_EQ(cmdline, shifted + std::string(strlen("/opt/bin/marlet-pico") + 1, '\0')) << name;
		}
	}
}

}  // namespace

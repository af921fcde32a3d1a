// Peak resident memory of each applet's typical run, and of porvane's,
// beside that of /bin/true as the floor: a Markdown table.
//   peak_memory BUILD_DIR [PORVANE]
//
// Each program runs under peak_rss (beside this one), a small program that
// reports the peak of what it runs from wait4. The kernel counts resident
// pages in per-CPU batches, so that a figure may be short by up to some
// 256 KiB, and one below that says little. The runs that need a network
// namespace (ping, ifconfig, route) are made in one of this process's own,
// where everything else runs too: nothing leaves loopback and the veth pair
// made there. An applet that is not built yet, or a missing porvane, is
// reported as such.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr long long nc_bytes = 256LL << 20;
constexpr long long wget_bytes = 1LL << 30;

struct Outcome {
	long peak_kib = 0;
	double seconds = 0;
	int status = -1;
	std::string err;
};

double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string peak_rss;

// Runs argv under peak_rss with stdin from /dev/null, stdout to out and
// stderr kept in Outcome::err, in dir when one is given.
Outcome measure(const std::vector<std::string> &argv, const char *dir = nullptr, const char *out = "/dev/null")
{
	Outcome o;
	char err_name[] = "/tmp/marlet-memory-err.XXXXXX";
	int err = mkstemp(err_name);
	int report[2];
	if (err < 0 || pipe2(report, O_CLOEXEC) != 0)
		return o;
	std::vector<std::string> cmd{peak_rss, "-o", out, "-e", err_name};
	if (dir)
		cmd.insert(cmd.end(), {"-C", dir});
	cmd.insert(cmd.end(), argv.begin(), argv.end());
	std::vector<char *> args;
	for (const std::string &a : cmd)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_adddup2(&fa, report[1], 1);
	pid_t pid;
	int failed = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	close(report[1]);
	std::string line;
	char buf[256];
	for (ssize_t n; !failed && (n = read(report[0], buf, sizeof buf)) > 0;)
		line.append(buf, n);
	close(report[0]);
	if (!failed)
		waitpid(pid, nullptr, 0);
	if (sscanf(line.c_str(), "%ld %d %lf", &o.peak_kib, &o.status, &o.seconds) != 3)
		o.err = "cannot run " + peak_rss;
	if (o.status == 127)
		o.err = "cannot run " + argv[0];
	ssize_t n = pread(err, buf, sizeof buf - 1, 0);
	if (n > 0 && o.err.empty())
		o.err.assign(buf, n);
	close(err);
	unlink(err_name);
	return o;
}

// A server on 127.0.0.1 for one connection: it reads the request when the
// client sends one (up to its blank line), then sends header and n bytes.
struct Server {
	int listener = -1;
	unsigned port = 0;
	std::thread thread;

	Server(std::string header, long long n, bool read_request)
	{
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof addr;
		if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) || listen(listener, 1) ||
		    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len))
			return;
		port = ntohs(addr.sin_port);
		thread = std::thread([this, header, n, read_request] {
			pollfd p{listener, POLLIN, 0};
			if (poll(&p, 1, 30000) <= 0)
				return;
			int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0)
				return;
			timeval tv{30, 0};
			setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
			setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
			std::string request;
			char c;
			while (read_request && request.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1)
				request += c;
			static const char block[65536] = {};
			bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
			for (long long left = n; ok && left > 0;) {
				ssize_t w = write(fd, block, left < static_cast<long long>(sizeof block) ? left : sizeof block);
				ok = w > 0;
				left -= w;
			}
			close(fd);
		});
	}

	~Server()
	{
		shutdown(listener, SHUT_RDWR);
		if (thread.joinable())
			thread.join();
		close(listener);
	}
};

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// A fresh network namespace for the rest of the run, with lo up and, when
// the kernel has them, a veth pair.
std::string enter_namespace(bool &veth)
{
	if (unshare(CLONE_NEWNET) != 0)
		return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ifreq ifr{};
	strcpy(ifr.ifr_name, "lo");
	ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
	bool up = fd >= 0 && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
	if (fd >= 0)
		close(fd);
	if (!up)
		return "cannot bring up lo";
	veth = system("ip link add veth0 type veth peer name veth1 2>/dev/null && "
		      "ip addr add 10.9.0.1/24 dev veth0 && ip link set veth0 up && ip link set veth1 up") == 0;
	return "";
}

std::string with_commas(long v)
{
	std::string s = std::to_string(v < 0 ? -v : v);
	for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
		s.insert(i, ",");
	return (v < 0 ? "-" : "") + s;
}

long floor_kib;

// The run of median peak of three; a failed run stands for all.
template <class Run> Outcome median_of_3(Run run)
{
	Outcome o[3];
	for (Outcome &each : o) {
		each = run();
		if (each.status != 0)
			return each;
	}
	std::sort(o, o + 3, [](const Outcome &a, const Outcome &b) { return a.peak_kib < b.peak_kib; });
	return o[1];
}

// One cell: the peak and its excess over the floor, or why there is none.
std::string cell(const Outcome &o, bool timed = false)
{
	if (o.err.find("not available in this build yet") != std::string::npos)
		return "not built";
	if (o.status != 0) {
		std::string why = o.err.substr(0, o.err.find('\n'));
		return "failed (" + std::to_string(o.status) + (why.empty() ? "" : ": " + why) + ")";
	}
	if (o.peak_kib < 256)
		return "under 256 KiB";
	long above = o.peak_kib - floor_kib;
	std::string s = with_commas(o.peak_kib) + " KiB (" + (above >= 0 ? "+" : "") + with_commas(above) + ")";
	if (timed) {
		char t[32];
		snprintf(t, sizeof t, ", %.2f s", o.seconds);
		s += t;
	}
	return s;
}

void row(const std::string &what, const std::vector<std::string> &cells)
{
	printf("| %s |", what.c_str());
	for (const std::string &c : cells)
		printf(" %s |", c.c_str());
	printf("\n");
}

// A source database of n records for porvane, in the table module, half
// definitions and half settings of three fields each; its configuration
// names it "src" and a stanza destination "dst", for $VESSLIN_CONFDIR. The
// folder, or "".
std::string make_database(long n, long &bytes)
{
	char tmpl[] = "/tmp/marlet-memory-db.XXXXXX";
	if (!mkdtemp(tmpl))
		return "";
	std::string dir = tmpl;
	FILE *conf = fopen((dir + "/vesslin.conf").c_str(), "w");
	FILE *db = fopen((dir + "/src.table").c_str(), "w");
	if (!conf || !db)
		return "";
	fputs("[database src]\nmodule = table\npath = src.table\n\n"
	      "[database dst]\nmodule = stanza\npath = dst.stanza\n", conf);
	fclose(conf);
	for (long i = 0; i < n; i++) {
		if (i % 2 == 0)
			fprintf(db, "D\tnet.iface%06ld.address\tType=ipv4\tDefault=10.%ld.%ld.1\tDescription=address of\\tinterface %ld\n",
				i, i / 65536 % 256, i / 256 % 256, i);
		else
			fprintf(db, "S\tnet.iface%06ld.address\tValue=10.%ld.%ld.%ld\tOwner=installer\tNote=set by hand\\non line two\n",
				i, i / 65536 % 256, i / 256 % 256, i % 254 + 1);
	}
	bytes = ftell(db);
	fclose(db);
	return dir;
}

// The records porvane wrote, counted by their first lines.
long count_stanzas(const std::string &file)
{
	FILE *f = fopen(file.c_str(), "r");
	if (!f)
		return -1;
	long n = 0;
	char line[1024];
	while (fgets(line, sizeof line, f))
		n += strncmp(line, "Definition: ", 12) == 0 || strncmp(line, "Setting: ", 9) == 0;
	fclose(f);
	return n;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: peak_memory BUILD_DIR [PORVANE]\n");
		return 2;
	}
	std::string build = argv[1];
	std::string porvane = argc > 2 ? argv[2] : "";
	char self[4096];
	ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
	peak_rss = std::string(self, len > 0 ? len : 0);
	peak_rss = peak_rss.substr(0, peak_rss.rfind('/') + 1) + "peak_rss";
	std::vector<std::pair<std::string, std::string>> kinds = {{"x86-64 dynamic", build + "/links/"}};
	if (exists(build + "/static/marlet-pico"))
		kinds.push_back({"x86-64 static (musl)", build + "/static/links/"});

	bool veth = false;
	std::string no_namespace = enter_namespace(veth);
	std::string iface = veth ? "veth0" : "lo";
	std::vector<std::string> route_args = {"add", "-net", "10.9.1.0", "netmask", "255.255.255.0"};
	route_args.insert(route_args.end(), {veth ? "gw" : "dev", veth ? "10.9.0.2" : "lo"});
	std::string route_words;
	for (const std::string &w : route_args)
		route_words += " " + w;

	floor_kib = median_of_3([] { return measure({"/bin/true"}); }).peak_kib;
	printf("| peak resident memory (above `/bin/true`) |");
	for (auto &k : kinds)
		printf(" %s |", k.first.c_str());
	printf("\n|---|");
	for (size_t i = 0; i < kinds.size(); i++)
		printf("---:|");
	printf("\n");
	std::vector<std::string> floor_cells(kinds.size(), "");
	floor_cells[0] = with_commas(floor_kib) + " KiB";
	row("`/bin/true`, the floor", floor_cells);

	auto applet_row = [&](const std::string &what, auto run, bool needs_namespace) {
		std::vector<std::string> cells;
		for (auto &k : kinds)
			cells.push_back(needs_namespace && !no_namespace.empty() ? "needs a network namespace"
										  : cell(median_of_3([&] { return run(k.second); })));
		row(what, cells);
	};

	applet_row("`nc 127.0.0.1 PORT`: 256 MiB from a server to /dev/null", [&](const std::string &links) {
		Server server("", nc_bytes, false);
		return measure({links + "nc", "127.0.0.1", std::to_string(server.port)});
	}, false);
	applet_row("`ping -c 3 127.0.0.1`", [&](const std::string &links) {
		return measure({links + "ping", "-c", "3", "127.0.0.1"});
	}, true);
	applet_row("`wget -q -O /dev/null`: 1 GiB from a loopback server", [&](const std::string &links) {
		Server server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wget_bytes) + "\r\n\r\n",
			      wget_bytes, true);
		return measure({links + "wget", "-q", "-O", "/dev/null",
				"http://127.0.0.1:" + std::to_string(server.port) + "/big"});
	}, false);
	applet_row("`ifconfig " + iface + " 10.9.0.1 netmask 255.255.255.0 up`", [&](const std::string &links) {
		return measure({links + "ifconfig", iface, "10.9.0.1", "netmask", "255.255.255.0", "up"});
	}, true);
	applet_row("`route" + route_words + "`", [&](const std::string &links) {
		std::vector<std::string> argv{links + "route"};
		argv.insert(argv.end(), route_args.begin(), route_args.end());
		Outcome o = measure(argv);
		// Each kind adds the same route: it goes again for the next.
		if (o.status == 0)
			system("ip route del 10.9.1.0/24 2>/dev/null");
		return o;
	}, true);

	for (long records : {10000L, 100000L}) {
		std::vector<std::string> cells(kinds.size(), "-");
		std::string what = "`porvane -f src -t dst`: " + with_commas(records) + " records, table to stanza";
		if (porvane.empty() || !exists(porvane)) {
			cells[0] = "not built";
		} else {
			long bytes = 0;
			std::string dir = make_database(records, bytes);
			setenv("VESSLIN_CONFDIR", dir.c_str(), 1);
			Outcome o = median_of_3([&] { return measure({porvane, "-f", "src", "-t", "dst"}, dir.c_str()); });
			long got = count_stanzas(dir + "/dst.stanza");
			if (o.status == 0 && got != records)
				o.status = 1, o.err = "wrote " + std::to_string(got) + " records";
			cells[0] = cell(o, true);
			what += " (" + with_commas(bytes / 1024) + " KiB)";
			system(("rm -rf '" + dir + "'").c_str());
		}
		row(what, cells);
	}
	if (!no_namespace.empty())
		printf("\nNo network namespace: %s.\n", no_namespace.c_str());
	return 0;
}

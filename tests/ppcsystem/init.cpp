// /init of the rescue system: runs the scenario's steps on the PowerPC
// kernel, prints each step's command, output and status on the console for
// the host side to check, reads back what the kernel holds where a step
// needs it, and powers the machine off.
//
// Every record is one line, written with one write:
//   @ STEP KEY: VALUE
// where VALUE escapes the backslash, the bytes outside printable ASCII and
// the line ends (\\, \n, \r, \t, \xHH). "@@ begin" and "@@ end" frame the
// run. Only wget's progress meter goes to the console as it is drawn,
// between "@@ meter STEP" and "@@ meter-end".
#include "scenario.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int console = 1;

void put(const std::string &line)
{
	const char *p = line.data();
	size_t n = line.size();
	while (n > 0) {
		ssize_t w = write(console, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return;
		p += w;
		n -= static_cast<size_t>(w);
	}
}

void record(const std::string &step, const std::string &key, const std::string &value)
{
	put("@ " + step + " " + key + ": " + scenario::escaped(value) + "\n");
}

long long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string read_file(const std::string &path)
{
	std::string s;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, static_cast<size_t>(n));
	close(fd);
	return s;
}

bool write_file(const std::string &path, const std::string &data, mode_t mode = 0644)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd < 0)
		return false;
	bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
	close(fd);
	return ok;
}

// ---- Running a program of the rescue system.

struct Run {
	std::vector<std::string> argv;
	std::string dir = "/tmp";
	std::string in = "/dev/null";  // stdin
	std::string out;                // stdout into this file instead of the record
	bool user = false;              // as the unprivileged user
	bool err_to_console = false;    // stderr straight to the console
	int timeout_ms = 20000;
	// Called about every 20 ms while the program runs, with its pid.
	void (*watch)(pid_t pid, void *data) = nullptr;
	void *watch_data = nullptr;
};

struct Outcome {
	std::string out, err;
	int status = -1;
};

std::string command_text(const std::vector<std::string> &argv)
{
	std::string s;
	for (const std::string &a : argv)
		s += (s.empty() ? "" : " ") + a;
	return s;
}

Outcome run(const std::string &step, const Run &r)
{
	record(step, "cmd", (r.user ? "[user] " : "") + command_text(r.argv));
	if (r.err_to_console)
		put("@@ meter " + step + "\n");
	Outcome o;
	int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
	if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
		record(step, "error", std::string("pipe: ") + strerror(errno));
		return o;
	}
	pid_t pid = fork();
	if (pid == 0) {
		int in = open(r.in.c_str(), O_RDONLY);
		int out = r.out.empty() ? out_pipe[1] : open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int err = r.err_to_console ? console : err_pipe[1];
		if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
			_exit(125);
		if (chdir(r.dir.c_str()) != 0)
			_exit(125);
		if (r.user && (setgroups(0, nullptr) != 0 || setgid(scenario::group_id) != 0 ||
			       setuid(scenario::user_id) != 0))
			_exit(125);
		std::vector<char *> argv;
		for (const std::string &a : r.argv)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		char path[] = "PATH=/bin";
		char home[] = "HOME=/tmp";
		char *env[] = {path, home, nullptr};
		execve(argv[0], argv.data(), env);
		_exit(127);
	}
	close(out_pipe[1]);
	close(err_pipe[1]);
	if (pid < 0) {
		record(step, "error", std::string("fork: ") + strerror(errno));
		close(out_pipe[0]);
		close(err_pipe[0]);
		return o;
	}
	long long deadline = now_ms() + r.timeout_ms;
	bool out_open = true, err_open = true, timed_out = false;
	int wstatus = 0;
	bool reaped = false;
	while (out_open || err_open || !reaped) {
		pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
		poll(fds, 2, 20);
		char buf[4096];
		if (out_open && fds[0].revents) {
			ssize_t n = read(out_pipe[0], buf, sizeof buf);
			if (n > 0)
				o.out.append(buf, static_cast<size_t>(n));
			else if (n == 0 || errno != EINTR)
				out_open = false;
		}
		if (err_open && fds[1].revents) {
			ssize_t n = read(err_pipe[0], buf, sizeof buf);
			if (n > 0)
				o.err.append(buf, static_cast<size_t>(n));
			else if (n == 0 || errno != EINTR)
				err_open = false;
		}
		if (!reaped && waitpid(pid, &wstatus, WNOHANG) == pid)
			reaped = true;
		if (!reaped && r.watch)
			r.watch(pid, r.watch_data);
		if (now_ms() > deadline) {
			if (!reaped) {
				kill(pid, SIGKILL);
				waitpid(pid, &wstatus, 0);
				reaped = true;
			}
			timed_out = true;
			break;
		}
	}
	close(out_pipe[0]);
	close(err_pipe[0]);
	if (r.err_to_console)
		put("\n@@ meter-end\n");
	if (timed_out)
		record(step, "error", "timed out after " + std::to_string(r.timeout_ms) + " ms");
	o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
	if (r.out.empty())
		record(step, "out", o.out);
	if (!r.err_to_console)
		record(step, "err", o.err);
	record(step, "status", std::to_string(o.status));
	return o;
}

Outcome run(const std::string &step, std::vector<std::string> argv)
{
	Run r;
	r.argv = std::move(argv);
	return run(step, r);
}

// ---- Kernel state, read back.

std::string dotted(const sockaddr &sa)
{
	const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(sa);
	return inet_ntoa(in.sin_addr);
}

// Flags, addresses, MTU and hardware address of an interface, as the
// kernel answers the usual queries; a refused query shows its error.
void interface_state(const std::string &step, const char *name)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct Query {
		const char *key;
		unsigned long request;
	};
	const Query queries[] = {
		{"flags", SIOCGIFFLAGS}, {"addr", SIOCGIFADDR},   {"netmask", SIOCGIFNETMASK},
		{"broadcast", SIOCGIFBRDADDR}, {"mtu", SIOCGIFMTU}, {"hwaddr", SIOCGIFHWADDR},
	};
	for (const Query &q : queries) {
		ifreq ifr{};
		strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
		std::string key = std::string(name) + "." + q.key;
		if (ioctl(fd, q.request, &ifr) != 0) {
			record(step, key, std::string("error: ") + strerror(errno));
			continue;
		}
		char text[64];
		switch (q.request) {
		case SIOCGIFFLAGS:
			snprintf(text, sizeof text, "0x%x", ifr.ifr_flags & 0xffff);
			record(step, key, text);
			break;
		case SIOCGIFMTU:
			record(step, key, std::to_string(ifr.ifr_mtu));
			break;
		case SIOCGIFHWADDR: {
			const unsigned char *a = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
			snprintf(text, sizeof text, "%d %02x:%02x:%02x:%02x:%02x:%02x", ifr.ifr_hwaddr.sa_family, a[0],
				 a[1], a[2], a[3], a[4], a[5]);
			record(step, key, text);
			break;
		}
		default:
			record(step, key, dotted(ifr.ifr_addr));
		}
	}
	close(fd);
}

// Waits, at most 10 s, for the card to report its link (IFF_RUNNING).
void wait_for_link(const std::string &step, const char *name)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	long long start = now_ms();
	for (;;) {
		ifreq ifr{};
		strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
		bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
		if (up || now_ms() - start > 10000) {
			record(step, "link", (up ? "running after " : "no link after ") + std::to_string(now_ms() - start) + " ms");
			break;
		}
		usleep(20000);
	}
	close(fd);
}

void route_table(const std::string &step)
{
	record(step, "route", read_file("/proc/net/route"));
}

void file_digest(const std::string &step, const std::string &key, const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		record(step, key, std::string("missing: ") + strerror(errno));
		return;
	}
	std::string data = read_file(path);
	char text[64];
	snprintf(text, sizeof text, "%zu %016llx", data.size(),
		 static_cast<unsigned long long>(scenario::digest(data.data(), data.size())));
	record(step, key, text);
}

// ---- ping through the set-user-ID install: who it runs as once it holds
// its raw socket.

struct Identity {
	std::string uid, gid, socket_owner;
	bool settled = false;
};

std::string status_line(const std::string &status, const char *name)
{
	size_t at = status.find(std::string("\n") + name);
	if (at == std::string::npos)
		return "";
	at += 1 + strlen(name);
	while (at < status.size() && (status[at] == ':' || status[at] == '\t'))
		at++;
	return status.substr(at, status.find('\n', at) - at);
}

// The owner (uid column of /proc/net/raw) of a raw socket the process
// holds, or "" when it holds none yet.
std::string raw_socket_owner(pid_t pid)
{
	std::string raw = read_file("/proc/net/raw");
	std::string proc = "/proc/" + std::to_string(pid) + "/fd/";
	for (int fd = 0; fd < 16; fd++) {
		char target[64] = {};
		if (readlink((proc + std::to_string(fd)).c_str(), target, sizeof target - 1) <= 0 ||
		    strncmp(target, "socket:[", 8) != 0)
			continue;
		std::string inode(target + 8, strcspn(target + 8, "]"));
		size_t line = raw.find('\n');
		while (line != std::string::npos && line + 1 < raw.size()) {
			size_t end = raw.find('\n', line + 1);
			std::string l = raw.substr(line + 1, end - line - 1);
			// sl local rem st queues timer retrnsmt uid timeout inode
			std::vector<std::string> w;
			for (size_t i = 0; i < l.size();) {
				while (i < l.size() && l[i] == ' ')
					i++;
				size_t j = l.find(' ', i);
				if (j == std::string::npos)
					j = l.size();
				if (j > i)
					w.push_back(l.substr(i, j - i));
				i = j;
			}
			if (w.size() > 9 && w[9] == inode)
				return w[7];
			line = end;
		}
	}
	return "";
}

void watch_identity(pid_t pid, void *data)
{
	Identity &id = *static_cast<Identity *>(data);
	if (id.settled)
		return;
	std::string owner = raw_socket_owner(pid);
	if (owner.empty())
		return;
	std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
	id.uid = status_line(status, "Uid");
	id.gid = status_line(status, "Gid");
	id.socket_owner = owner;
	// Reset once every id is the real one; until then, keep looking.
	std::string real = id.uid.substr(0, id.uid.find('\t'));
	id.settled = id.uid == real + "\t" + real + "\t" + real + "\t" + real;
}

// ---- The scenario.

const std::string host = scenario::host;

void interfaces()
{
	run("lo-up", {"/bin/ifconfig", "lo", "127.0.0.1", "up"});
	interface_state("lo-up", "lo");
	run("hw-ether", {"/bin/ifconfig", "eth0", "hw", "ether", scenario::set_mac});
	interface_state("hw-ether", "eth0");
	run("eth0-up", {"/bin/ifconfig", "eth0", scenario::guest, "netmask", scenario::netmask, "broadcast",
			scenario::broadcast, "mtu", "1400", "up"});
	interface_state("eth0-up", "eth0");
	wait_for_link("eth0-up", "eth0");
	interface_state("eth0-link", "eth0");
	run("mtu-refused", {"/bin/ifconfig", "eth0", "mtu", "100000"});
	interface_state("mtu-refused", "eth0");
	run("eth0-down", {"/bin/ifconfig", "eth0", "down"});
	interface_state("eth0-down", "eth0");
	run("eth0-up-again", {"/bin/ifconfig", "eth0", "up"});
	wait_for_link("eth0-up-again", "eth0");
	interface_state("eth0-up-again", "eth0");
	run("alias", {"/bin/ifconfig", "eth0:1", scenario::alias, "netmask", scenario::netmask, "up"});
	interface_state("alias", "eth0:1");
	route_table("alias");
}

void routes()
{
	run("route-default", {"/bin/route", "add", "default", "gw", host});
	route_table("route-default");
	run("route-net", {"/bin/route", "add", "-net", "10.20.0.0", "netmask", "255.255.0.0", "gw", host, "metric", "3"});
	route_table("route-net");
	run("route-net2", {"/bin/route", "add", "-net", "10.21.0.0", "netmask", "255.255.0.0", "gw", host});
	route_table("route-net2");
	run("route-reject", {"/bin/route", "add", "-net", "10.30.0.0", "netmask", "255.255.0.0", "reject"});
	route_table("route-reject");
	run("route-host", {"/bin/route", "add", "-host", "10.0.2.99", "dev", "eth0"});
	route_table("route-host");
	run("route-del", {"/bin/route", "del", "-net", "10.20.0.0", "netmask", "255.255.0.0", "gw", host});
	route_table("route-del");
	run("route-del-missing", {"/bin/route", "del", "-net", "10.77.0.0", "netmask", "255.255.0.0"});
	run("route-unreachable-gw", {"/bin/route", "add", "-net", "10.50.0.0", "netmask", "255.255.0.0", "gw", "10.9.9.9"});
	Run user;
	user.argv = {"/suid/route", "add", "-net", "10.60.0.0", "netmask", "255.255.0.0", "dev", "eth0"};
	user.user = true;
	run("route-user", user);
	route_table("route-user");
	user.argv = {"/suid/route", "flush"};
	run("route-flush-user", user);
	route_table("route-flush-user");
	run("route-flush", {"/bin/route", "flush"});
	route_table("route-flush");
}

void ping()
{
	Run root;
	root.argv = {"/bin/ping", "-c", "3", host};
	root.timeout_ms = 20000;
	run("ping-root", root);

	Run plain = root;
	plain.argv[0] = "/bin/ping";
	plain.user = true;
	run("ping-user", plain);

	Identity id;
	Run suid = plain;
	suid.argv[0] = "/suid/ping";
	suid.watch = watch_identity;
	suid.watch_data = &id;
	run("ping-setuid", suid);
	record("ping-setuid", "uid", id.uid);
	record("ping-setuid", "gid", id.gid);
	record("ping-setuid", "raw-socket-owner", id.socket_owner);
}

void nc()
{
	std::string data(scenario::send_size, '\0');
	scenario::fill(reinterpret_cast<unsigned char *>(&data[0]), data.size(), scenario::send_seed);
	write_file("/tmp/send.bin", data);
	file_digest("nc-echo", "sent", "/tmp/send.bin");
	Run r;
	r.argv = {"/bin/nc", host, std::to_string(scenario::echo_port)};
	r.in = "/tmp/send.bin";
	r.out = "/tmp/answer.bin";
	run("nc-echo", r);
	file_digest("nc-echo", "answer", "/tmp/answer.bin");
	run("nc-refused", {"/bin/nc", host, std::to_string(scenario::echo_port + 1)});
}

// BASE's fetch.bin fetched into DIR with the meter on the console, then
// fetched again from a copy cut short, continued (-c).
void fetch_and_continue(const char *fetch_step, const char *continue_step, const std::string &dir,
			const std::string &base)
{
	Run fetch;
	fetch.argv = {"/bin/wget", base + "fetch.bin"};
	fetch.dir = dir;
	fetch.err_to_console = true;
	run(fetch_step, fetch);
	file_digest(fetch_step, "file", dir + "/fetch.bin");

	std::string whole = read_file(dir + "/fetch.bin");
	write_file(dir + "/part.bin", whole.substr(0, scenario::part_size));
	file_digest(continue_step, "before", dir + "/part.bin");
	Run more;
	more.argv = {"/bin/wget", "-c", "-O", "part.bin", base + "fetch.bin"};
	more.dir = dir;
	run(continue_step, more);
	file_digest(continue_step, "file", dir + "/part.bin");
}

void wget()
{
	std::string base = "http://" + host + "/";
	if (scenario::http_port != 80)
		base = "http://" + host + ":" + std::to_string(scenario::http_port) + "/";
	fetch_and_continue("wget-fetch", "wget-continue", "/tmp", base);

	run("wget-404", {"/bin/wget", base + "missing.bin"});
	file_digest("wget-404", "file", "/tmp/missing.bin");
}

// The second card: IPv6 only, set up by hand as on a link without router
// advertisements, then every client over it.
void ipv6_only()
{
	const std::string host6 = scenario::host6, far = std::string("[") + scenario::far6 + "]";
	// Addresses usable at once: no duplicate address detection on eth1,
	// whose settings were copied from the defaults when it appeared.
	for (const char *conf : {"all", "eth1"}) {
		bool done = write_file(std::string("/proc/sys/net/ipv6/conf/") + conf + "/accept_dad", "0\n");
		record("eth1-inet6", std::string("accept_dad.") + conf, done ? "0" : strerror(errno));
	}
	run("eth1-inet6", {"/bin/ifconfig", "eth1", "inet6", "add", std::string(scenario::guest6) + "/" + scenario::prefix6, "up"});
	wait_for_link("eth1-inet6", "eth1");
	interface_state("eth1-inet6", "eth1");
	// address, index, prefix length, scope, flags, name: eth1's lines.
	std::string eth1;
	std::string all = read_file("/proc/net/if_inet6");
	for (size_t at = 0, end; at < all.size(); at = end + 1) {
		end = all.find('\n', at);
		if (end == std::string::npos)
			end = all.size();
		std::string line = all.substr(at, end - at);
		if (line.size() > 4 && line.compare(line.size() - 4, 4, "eth1") == 0)
			eth1 += line + "\n";
	}
	record("eth1-inet6", "if_inet6", eth1);

	run("route6-default", {"/bin/route", "-A", "inet6", "add", "default", "gw", host6});
	record("route6-default", "ipv6_route", read_file("/proc/net/ipv6_route"));
	run("route6-link-local-gw", {"/bin/route", "-A", "inet6", "add", "2001:db8:8::/48", "gw", scenario::host6_link_local});

	Run ping;
	ping.argv = {"/bin/ping", "-c", "3", host6};
	run("ping6", ping);

	mkdir("/tmp/v6", 0755);
	std::string base = "http://" + far + ":" + std::to_string(scenario::http6_port) + "/";
	fetch_and_continue("wget6-fetch", "wget6-continue", "/tmp/v6", base);

	Run nc;
	nc.argv = {"/bin/nc", scenario::far6, std::to_string(scenario::echo6_port)};
	nc.in = "/tmp/send.bin";
	nc.out = "/tmp/v6/answer.bin";
	run("nc6-echo", nc);
	file_digest("nc6-echo", "answer", "/tmp/v6/answer.bin");

	// The host's link-local address, with the zone as a URL writes it.
	run("wget6-zone", {"/bin/wget", "-q", "-O", "/tmp/v6/zone.bin",
			   std::string("http://[") + scenario::host6_link_local + "%25eth1]:" +
				   std::to_string(scenario::http6_port) + "/fetch.bin"});
	file_digest("wget6-zone", "file", "/tmp/v6/zone.bin");
}

void porvane()
{
	// The system's configuration, whose databases lie beside it.
	write_file("/etc/vesslin/db.stanza", read_file("/srv/vesslin/db.stanza"));
	Run r;
	r.argv = {"/bin/porvane", "-f", "stanza", "-t", "table"};
	run("porvane-to-table", r);
	record("porvane-to-table", "db.table", read_file("/etc/vesslin/db.table"));
	r.argv = {"/bin/porvane", "--from", "table", "--to", "back"};
	run("porvane-back", r);
	record("porvane-back", "back.stanza", read_file("/etc/vesslin/back.stanza"));
	r.argv = {"/bin/porvane", "-f", "stanza", "-t", "nowhere"};
	run("porvane-unknown", r);
}

void power_off()
{
	record("end", "uptime", read_file("/proc/uptime"));
	put("@@ end\n");
	sync();
	reboot(RB_POWER_OFF);
	// Should power-off fail, halt rather than let the kernel panic on init's end.
	for (;;)
		pause();
}

}  // namespace

int main()
{
	mkdir("/dev", 0755);
	mknod("/dev/console", S_IFCHR | 0600, makedev(5, 1));
	mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
	int fd = open("/dev/console", O_RDWR);
	if (fd >= 0) {
		dup2(fd, 0);
		dup2(fd, 1);
		dup2(fd, 2);
		if (fd > 2)
			close(fd);
	}
	// A descriptor of its own, which the programs' redirections leave alone.
	console = fcntl(1, F_DUPFD_CLOEXEC, 10);
	// Bytes pass to the serial line as they are: no \r added before \n.
	termios t;
	if (tcgetattr(console, &t) == 0) {
		t.c_oflag &= ~OPOST;
		tcsetattr(console, TCSANOW, &t);
	}
	mkdir("/proc", 0555);
	mount("proc", "/proc", "proc", 0, nullptr);
	mkdir("/tmp", 01777);
	chmod("/tmp", 01777);

	put("\n@@ begin\n");
	record("boot", "kernel", read_file("/proc/version"));
	record("boot", "uptime", read_file("/proc/uptime"));
	interfaces();
	routes();
	ping();
	nc();
	wget();
	ipv6_only();
	porvane();
	power_off();
}

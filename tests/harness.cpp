#include "harness.h"

#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <memory>

namespace harness {

// A program that exits early must not take the tests down with SIGPIPE.
static const bool sigpipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// MARLET_PICO in the environment names another build to test: its
// marlet-pico, after the words of the emulator that runs it, if any.
static const std::vector<std::string> &under_test()
{
	static const std::vector<std::string> words = [] {
		const char *value = getenv("MARLET_PICO");
		std::vector<std::string> w;
		std::string word;
		for (const char *p = value && *value ? value : MARLET_PICO;; p++) {
			if (*p && *p != ' ') {
				word += *p;
				continue;
			}
			if (!word.empty())
				w.push_back(word), word.clear();
			if (!*p)
				return w;
		}
	}();
	return words;
}

std::string program() { return under_test().back(); }

std::string link(const std::string &applet)
{
	std::string p = program();
	return p.substr(0, p.rfind('/')) + "/links/" + applet;
}

bool emulated() { return under_test().size() > 1; }

std::string banner() { return "marlet-pico v0.1pre (2001.03.05-08:12+0000) network toolbox\n\n"; }

std::string listing()
{
	return banner() +
	       "Usage: marlet-pico [function] [arguments]...\n"
	       "   or: function [arguments]...\n\n"
	       "\tRun one of the functions below, named either by the first argument\n"
	       "\tor by the name the program is called under (usually a link).\n\n"
	       "Defined functions:\n"
	       "\tifconfig, marlet-pico, nc, ping, route, wget\n\n";
}

std::string usage(const std::string &usage_text) { return banner() + "Usage: " + usage_text + "\n"; }

static long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

static int left_ms(long deadline)
{
	long left = deadline - now_ms();
	return left > 0 ? static_cast<int>(left) : 0;
}

// Under an emulator the file is handed to it, and argv[0] with -0.
static std::vector<std::string> command_line(const std::string &file, const std::vector<std::string> &argv)
{
	if (!emulated())
		return argv;
	std::vector<std::string> cmd = under_test();
	cmd.back() = "-0";
	cmd.push_back(argv.empty() ? "" : argv[0]);
	cmd.push_back(file);
	if (!argv.empty())
		cmd.insert(cmd.end(), argv.begin() + 1, argv.end());
	return cmd;
}

std::string command(const std::string &applet)
{
	if (!emulated())
		return link(applet);
	std::string words;
	for (const std::string &w : command_line(link(applet), {applet}))
		words += w + ' ';
	return words;
}

static Result run(const std::string &file, const std::vector<std::string> &argv, const Options &opt, bool native)
{
	Result r;
	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		return r;

	const std::vector<std::string> cmd = native ? argv : command_line(file, argv);
	const std::string &exe = !native && emulated() ? cmd[0] : file;
	std::vector<char *> args;
	for (const std::string &a : cmd)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	pid_t pid = fork();
	if (pid == 0) {
		const int ends[3] = {in[0], out[1], err[1]};
		for (int fd = 0; fd < 3; fd++)
			if (opt.start_closed & 1u << fd)
				close(fd);
			else
				dup2(ends[fd], fd);
		if (opt.nonblocking_stdout)
			fcntl(1, F_SETFL, O_NONBLOCK);
		signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
		execve(exe.c_str(), args.data(), environ);
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	if (opt.pid)
		*opt.pid = pid;
	bool out_open = true, err_open = true;
	if (opt.close_stdout) {
		close(out[0]);
		out_open = false;
	}
	fcntl(in[1], F_SETFL, O_NONBLOCK);

	long deadline = now_ms() + opt.timeout_ms;
	size_t sent = 0;
	int to_child = in[1];
	if (opt.input.empty() && !opt.keep_stdin_open) {
		close(to_child);
		to_child = -1;
	}
	char buf[65536];
	while ((out_open || err_open) && left_ms(deadline) > 0) {
		if (to_child >= 0 && opt.stdin_open_until && sent == opt.input.size() &&
		    r.out.size() >= opt.stdin_open_until) {
			close(to_child);
			to_child = -1;
		}
		pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
				 {err_open ? err[0] : -1, POLLIN, 0},
				 {sent < opt.input.size() ? to_child : -1, POLLOUT, 0}};
		if (poll(fds, 3, left_ms(deadline)) <= 0)
			continue;
		for (int i = 0; i < 2; i++) {
			if (!fds[i].revents)
				continue;
			const bool slow = i == 0 && opt.nonblocking_stdout;
			ssize_t n = read(fds[i].fd, buf, slow ? 4096 : sizeof buf);
			if (n > 0 && slow)
				usleep(1000);
			if (n > 0)
				(i ? r.err : r.out).append(buf, n);
			else
				(i ? err_open : out_open) = false;
		}
		if (fds[2].revents) {
			ssize_t n = write(to_child, opt.input.data() + sent, opt.input.size() - sent);
			if (n > 0)
				sent += n;
			if (n < 0 || sent == opt.input.size()) {
				if (n < 0 || !opt.keep_stdin_open) {
					close(to_child);
					to_child = -1;
				}
				sent = opt.input.size();
			}
		}
	}

	int status = 0;
	rusage ru{};
	while (wait4(pid, &status, WNOHANG, &ru) == 0) {
		if (left_ms(deadline) == 0) {
			r.timed_out = true;
			kill(pid, SIGKILL);
			wait4(pid, &status, 0, &ru);
			break;
		}
		usleep(2000);
	}
	if (to_child >= 0)
		close(to_child);
	if (!opt.close_stdout)
		close(out[0]);
	close(err[0]);
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
	r.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
			(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
	r.err = in_glibc_words(r.err);
	return r;
}

Result run_file(const std::string &file, const std::vector<std::string> &argv, const Options &opt)
{
	return run(file, argv, opt, false);
}

Result shell(const std::string &command, const Options &opt)
{
	return run("/bin/sh", {"sh", "-c", command}, opt, true);
}

Result run_as(const std::string &argv0, const std::vector<std::string> &args, const Options &opt)
{
	std::vector<std::string> argv{argv0};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_file(program(), argv, opt);
}

Result run_applet(const std::string &applet, const std::vector<std::string> &args, const Options &opt)
{
	std::vector<std::string> argv{link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_file(link(applet), argv, opt);
}

bool send_all(int fd, const std::string &data, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	size_t sent = 0;
	while (sent < data.size()) {
		pollfd p{fd, POLLOUT, 0};
		if (poll(&p, 1, left_ms(deadline)) <= 0)
			return false;
		ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && errno != EAGAIN)
			return false;
		if (n > 0)
			sent += n;
	}
	return true;
}

std::string receive(int fd, size_t max, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	std::string got;
	char buf[65536];
	while (got.size() < max) {
		pollfd p{fd, POLLIN, 0};
		if (poll(&p, 1, left_ms(deadline)) <= 0)
			break;
		ssize_t n = recv(fd, buf, std::min(sizeof buf, max - got.size()), MSG_DONTWAIT);
		if (n == 0 || (n < 0 && errno != EAGAIN))
			break;
		if (n > 0)
			got.append(buf, n);
	}
	return got;
}

std::string exchange(int fd, const std::string &data, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	std::string got;
	size_t sent = 0;
	bool reading = true;
	char buf[65536];
	while ((reading || sent < data.size()) && left_ms(deadline) > 0) {
		pollfd p{fd, static_cast<short>((reading ? POLLIN : 0) | (sent < data.size() ? POLLOUT : 0)), 0};
		if (poll(&p, 1, left_ms(deadline)) <= 0)
			continue;
		if (p.revents & (POLLIN | POLLHUP | POLLERR) && reading) {
			ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
			if (n > 0)
				got.append(buf, n);
			else if (n == 0 || errno != EAGAIN)
				reading = false;
		}
		if (p.revents & POLLOUT && sent < data.size()) {
			ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n > 0)
				sent += n;
			else if (errno != EAGAIN)
				sent = data.size();
		}
	}
	return got;
}

TcpServer::TcpServer(std::function<void(int fd)> handler) : TcpServer(std::move(handler), "127.0.0.1", 0, 20000) {}

// The socket address of an IPv4 or IPv6 address (the latter with an
// optional zone, "fe80::1%v0") and port; its length, 0 for no address.
static socklen_t socket_address(const std::string &address, unsigned port, sockaddr_storage *storage)
{
	*storage = {};
	auto *in = reinterpret_cast<sockaddr_in *>(storage);
	auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
	if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
		in->sin_family = AF_INET;
		in->sin_port = htons(port);
		return sizeof *in;
	}
	size_t percent = address.find('%');
	if (inet_pton(AF_INET6, address.substr(0, percent).c_str(), &in6->sin6_addr) != 1)
		return 0;
	in6->sin6_family = AF_INET6;
	in6->sin6_port = htons(port);
	if (percent != std::string::npos)
		in6->sin6_scope_id = if_nametoindex(address.c_str() + percent + 1);
	return sizeof *in6;
}

std::string url_host(const std::string &address)
{
	if (address.find(':') == std::string::npos)
		return address;
	size_t percent = address.find('%');
	if (percent == std::string::npos)
		return "[" + address + "]";
	return "[" + address.substr(0, percent) + "%25" + address.substr(percent + 1) + "]";
}

TcpServer::TcpServer(std::function<void(int fd)> handler, const std::string &address, unsigned port, int wait_ms)
{
	sockaddr_storage storage;
	socklen_t len = socket_address(address, port, &storage);
	listener_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	auto *addr = reinterpret_cast<sockaddr *>(&storage);
	int on = 1;
	if (port != 0)
		setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	if (!len || bind(listener_, addr, len) || listen(listener_, 4) || getsockname(listener_, addr, &len))
		return;
	port_ = ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
	int listener = listener_;
	thread_ = std::thread([listener, handler, wait_ms] {
		pollfd p{listener, POLLIN, 0};
		if (poll(&p, 1, wait_ms) <= 0)
			return;
		int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0)
			return;
		handler(fd);
		close(fd);
	});
}

TcpServer::~TcpServer()
{
	// Wakes an accept that no client will satisfy.
	shutdown(listener_, SHUT_RDWR);
	if (thread_.joinable())
		thread_.join();
	close(listener_);
}

NetNamespace::NetNamespace()
{
	home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
	if (home_ < 0) {
		why_not_ = std::string("cannot open the current namespace: ") + strerror(errno);
		return;
	}
	if (unshare(CLONE_NEWNET) != 0) {
		why_not_ = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
		return;
	}
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ifreq ifr{};
	strcpy(ifr.ifr_name, "lo");
	ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
	if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
		why_not_ = std::string("cannot bring up lo: ") + strerror(errno);
	if (fd >= 0)
		close(fd);
}

NetNamespace::~NetNamespace()
{
	if (home_ >= 0) {
		setns(home_, CLONE_NEWNET);
		close(home_);
	}
}

Ipv6Link::Ipv6Link()
{
	const std::string here = std::to_string(gettid());
	std::thread([&] {
		NetNamespace far;
		if (!far.entered()) {
			why_not_ = far.why_not();
			return;
		}
		far_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
		Result made = shell("ip link add far6 type veth peer name near6 netns " + here +
				    " && ip addr add 2001:db8:28::2/64 dev far6 nodad && ip addr add fe80::2/64 dev far6 nodad"
				    " && ip link set far6 up");
		if (made.status != 0)
			why_not_ = "cannot make the veth pair: " + made.err;
	}).join();
	if (!why_not_.empty())
		return;
	Result made = shell("ip addr add 2001:db8:28::1/64 dev near6 nodad && ip addr add fe80::1/64 dev near6 nodad"
			    " && ip link set near6 up");
	if (made.status != 0)
		why_not_ = "cannot bring up near6: " + made.err;
}

Ipv6Link::~Ipv6Link()
{
	if (far_ >= 0)
		close(far_);
}

void Ipv6Link::there(const std::function<void()> &fn)
{
	std::thread([&] {
		if (setns(far_, CLONE_NEWNET) == 0)
			fn();
	}).join();
}

MountNamespace::MountNamespace()
{
	home_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
	cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (home_ < 0 || cwd_ < 0) {
		why_not_ = std::string("cannot open the current namespace: ") + strerror(errno);
		return;
	}
	if (unshare(CLONE_NEWNS) != 0) {
		why_not_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
		return;
	}
	// Nothing mounted here may reach the machine's own namespace.
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		why_not_ = std::string("cannot make / private: ") + strerror(errno);
}

MountNamespace::~MountNamespace()
{
	if (home_ >= 0 && why_not_.rfind("unshare", 0) != 0)
		setns(home_, CLONE_NEWNS);
	if (cwd_ >= 0 && fchdir(cwd_) != 0)
		perror("fchdir");
	if (home_ >= 0)
		close(home_);
	if (cwd_ >= 0)
		close(cwd_);
}

bool MountNamespace::mount_tmpfs(const std::string &dir, size_t bytes)
{
	std::string size = "size=" + std::to_string(bytes);
	return entered() && mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
}

bool MountNamespace::bind(const std::string &source, const std::string &target)
{
	return entered() && mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool MountNamespace::show(const std::string &text, const std::string &target)
{
	// The mount keeps the file once its name is gone.
	char name[] = "/tmp/marlet-shown.XXXXXX";
	int fd = mkstemp(name);
	if (fd < 0)
		return false;
	bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
		  bind(name, target);
	close(fd);
	unlink(name);
	return ok;
}

std::string random_bytes(size_t n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::string s(n, '\0');
	for (char &c : s)
		c = static_cast<char>(gen());
	return s;
}

std::string porvane()
{
	const char *value = getenv("PORVANE");
	if (value && *value)
		return value;
	std::string p = program();
	return p.substr(0, p.rfind('/') + 1) + "porvane/porvane";
}

Result run_file_as_user(uid_t uid, gid_t gid, const std::string &file, const std::vector<std::string> &argv,
			const Options &opt)
{
	// Identities belong to each thread. The raw system calls, unlike the C
	// library's wrappers, change only the calling thread's; the program
	// forked from it starts with them, and the tests keep theirs.
	Result r;
	std::thread t([&] {
		if (syscall(SYS_setgroups, 0, nullptr) || syscall(SYS_setresgid, gid, gid, gid) ||
		    syscall(SYS_setresuid, uid, uid, uid))
			r.err = std::string("cannot change identities: ") + strerror(errno);
		else
			r = run_file(file, argv, opt);
	});
	t.join();
	return r;
}

bool overlay(const std::string &dir, const std::string &scratch)
{
	std::string upper = scratch + "/upper", work = scratch + "/work";
	std::string options = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
	return mount("tmpfs", scratch.c_str(), "tmpfs", 0, "size=1048576") == 0 && mkdir(upper.c_str(), 0755) == 0 &&
	       mkdir(work.c_str(), 0755) == 0 && mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) == 0;
}

Result run_applet_as(uid_t uid, gid_t gid, const std::string &applet, const std::vector<std::string> &args,
		     const Options &opt)
{
	std::vector<std::string> argv{link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_file_as_user(uid, gid, link(applet), argv, opt);
}

// ---- wget's peers: a scripted HTTP server, nginx, tinyproxy, a terminal.

ScriptedServer::ScriptedServer(Reply reply, const std::string &address)
{
	server_ = std::make_unique<TcpServer>([this, reply](int fd) {
		long deadline = now_ms() + 10000;
		char buf[4096];
		while (request_.find("\r\n\r\n") == std::string::npos) {
			pollfd p{fd, POLLIN, 0};
			if (poll(&p, 1, left_ms(deadline)) <= 0)
				break;
			ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
			if (n == 0 || (n < 0 && errno != EAGAIN))
				break;
			if (n > 0)
				request_.append(buf, n);
		}
		for (const Chunk &c : reply.chunks) {
			if (c.delay_ms)
				usleep(c.delay_ms * 1000);
			if (!send_all(fd, c.bytes))
				return;
			sent_ += c.bytes.size();
		}
		if (reply.hold_ms)
			request_ += receive(fd, SIZE_MAX, reply.hold_ms);
		if (reply.reset) {
			linger l{1, 0};
			setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
		}
	}, address, 0, 20000);
}

const std::string &ScriptedServer::request()
{
	server_.reset();
	return request_;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
	if (const char *old = getenv(name))
		had_ = true, old_ = old;
	if (value)
		setenv(name, value, 1);
	else
		unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
	if (had_)
		setenv(name_.c_str(), old_.c_str(), 1);
	else
		unsetenv(name_.c_str());
}

Result run_applet_without_ipv6(const std::string &applet, const std::vector<std::string> &args, int nth)
{
	std::string inject = "inject=socket:error=EAFNOSUPPORT";
	if (nth)
		inject += ":when=" + std::to_string(nth);
	std::vector<std::string> argv{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=socket", "-e", inject,
				      link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	ScopedEnv no_leak_check("ASAN_OPTIONS", "detect_leaks=0");
	return run_file("/usr/bin/strace", argv);
}

TempDir::TempDir()
{
	char tmpl[] = "/tmp/marlet-test.XXXXXX";
	if (mkdtemp(tmpl))
		path_ = tmpl;
}

TempDir::~TempDir()
{
	if (path_.empty())
		return;
	// Never into a mount that a test may have left in here.
	shell("rm -rf --one-file-system '" + path_ + "'");
}

InDir::InDir(const std::string &dir) : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
	entered_ = home_ >= 0 && chdir(dir.c_str()) == 0;
	if (!entered_)
		perror(("chdir " + dir).c_str());
}

InDir::~InDir()
{
	if (entered_ && fchdir(home_) != 0)
		perror("fchdir");
	if (home_ >= 0)
		close(home_);
}

std::string read_file(const std::string &path)
{
	std::string data;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return data;
	char buf[65536];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		data.append(buf, n);
	close(fd);
	return data;
}

bool write_file(const std::string &path, const std::string &data)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
	return close(fd) == 0 && ok;
}

unsigned free_port()
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof addr;
	unsigned port = 0;
	if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
	    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
		port = ntohs(addr.sin_port);
	close(fd);
	return port;
}

int connect_to(unsigned port, const std::string &address)
{
	sockaddr_storage storage;
	socklen_t len = socket_address(address, port, &storage);
	int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (len && connect(fd, reinterpret_cast<sockaddr *>(&storage), len) == 0)
		return fd;
	close(fd);
	return -1;
}

bool wait_for_port(unsigned port, int timeout_ms, const std::string &address)
{
	long deadline = now_ms() + timeout_ms;
	do {
		int fd = connect_to(port, address);
		if (fd >= 0) {
			close(fd);
			return true;
		}
		usleep(20000);
	} while (left_ms(deadline) > 0);
	return false;
}

Daemon::Daemon(const std::vector<std::string> &argv)
{
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_ = fork();
	if (pid_ == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		signal(SIGPIPE, SIG_DFL);
		execvp(args[0], args.data());
		_exit(127);
	}
}

bool Daemon::running()
{
	return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

Daemon::~Daemon()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	long deadline = now_ms() + 2000;
	while (waitpid(pid_, nullptr, WNOHANG) == 0) {
		if (left_ms(deadline) == 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
			break;
		}
		usleep(5000);
	}
}

LocalServer::~LocalServer() = default;

bool LocalServer::logged(const std::string &text, int timeout_ms) const
{
	long deadline = now_ms() + timeout_ms;
	while (access_log().find(text) == std::string::npos) {
		if (left_ms(deadline) == 0)
			return false;
		usleep(20000);
	}
	return true;
}

void LocalServer::start(const std::string &binary,
			const std::function<std::vector<std::string>(unsigned port)> &configure, const std::string &log,
			const std::string &address, unsigned port)
{
	if (access(binary.c_str(), X_OK) != 0) {
		why_not_ = "no " + binary + " (tests/setup installs it)";
		return;
	}
	if (prefix_.path().empty()) {
		why_not_ = "no temporary folder for " + binary;
		return;
	}
	for (int attempt = 0; attempt < 3; attempt++) {
		daemon_.reset();
		port_ = port ? port : free_port();
		daemon_ = std::make_unique<Daemon>(configure(port_));
		if (wait_for_port(port_, 10000, address) && daemon_->running()) {
			why_not_.clear();
			return;
		}
		why_not_ = binary + " did not start" + (log.empty() ? "" : ": " + read_file(prefix_ / log));
	}
}

Nginx::Nginx(const std::string &root, const std::string &address, unsigned fixed_port)
{
	const std::string &p = prefix();
	start("/usr/sbin/nginx", [&](unsigned port) {
		write_file(prefix_ / "nginx.conf",
			   "daemon off;\nmaster_process off;\npid " + p + "/nginx.pid;\nerror_log " + p +
				   "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
				   "  log_format ranges '$request \"$http_range\" $status';\n"
				   "  access_log " + p + "/access.log ranges;\n"
				   "  client_body_temp_path " + p + "/body;\n  proxy_temp_path " + p + "/proxy;\n"
				   "  fastcgi_temp_path " + p + "/fastcgi;\n  uwsgi_temp_path " + p + "/uwsgi;\n"
				   "  scgi_temp_path " + p + "/scgi;\n"
				   "  server { listen " + url_host(address) + ":" + std::to_string(port) + "; root " + root + "; }\n}\n");
		return std::vector<std::string>{"/usr/sbin/nginx", "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"};
	}, "error.log", address, fixed_port);
}

Lighttpd::Lighttpd(const std::string &root, const std::string &address)
{
	const std::string &p = prefix();
	start("/usr/sbin/lighttpd", [&](unsigned port) {
		write_file(prefix_ / "lighttpd.conf",
			   "server.document-root = \"" + root + "\"\nserver.bind = \"" + url_host(address) + "\"\nserver.port = " +
				   std::to_string(port) + "\nserver.errorlog = \"" + p + "/error.log\"\nserver.pid-file = \"" +
				   p + "/lighttpd.pid\"\nserver.modules = (\"mod_accesslog\")\n"
				   // Through a pipe, each line is written at once, not seconds later.
				   "accesslog.filename = \"|/bin/cat >> " + p + "/access.log\"\n"
				   "accesslog.format = \"%r \\\"%{Range}i\\\" %>s\"\n");
		return std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", p + "/lighttpd.conf"};
	}, "error.log", address);
}

Apache::Apache(const std::string &root, const std::string &cgi, const std::string &address)
{
	const std::string &p = prefix();
	const std::string modules = "/usr/lib/apache2/modules/";
	// Apache refuses to serve as root: the folders it reads are opened to
	// the user it serves as.
	const bool as_root = geteuid() == 0;
	if (as_root) {
		chmod(p.c_str(), 0755);
		chmod(root.c_str(), 0755);
		if (!cgi.empty())
			chmod(cgi.c_str(), 0755);
	}
	start("/usr/sbin/apache2", [&](unsigned port) {
		std::string conf = "ServerRoot " + p + "\nServerName 127.0.0.1\nListen " + url_host(address) + ":" + std::to_string(port) +
				   "\nPidFile " + p + "/apache.pid\nErrorLog " + p + "/error.log\nDefaultRuntimeDir " + p +
				   "\nLoadModule mpm_prefork_module " + modules + "mod_mpm_prefork.so\n"
				   "LoadModule authz_core_module " + modules + "mod_authz_core.so\n"
				   "LogFormat \"%r \\\"%{Range}i\\\" %>s\" ranges\nCustomLog " + p + "/access.log ranges\n"
				   "DocumentRoot " + root + "\n";
		if (as_root)
			conf += "User #65534\nGroup #65534\n";
		if (!cgi.empty())
			conf += "LoadModule alias_module " + modules + "mod_alias.so\nLoadModule cgi_module " + modules +
				"mod_cgi.so\nScriptAlias /cgi/ " + cgi + "/\n";
		write_file(prefix_ / "apache.conf", conf);
		// One process, in the foreground.
		return std::vector<std::string>{"/usr/sbin/apache2", "-X", "-f", p + "/apache.conf"};
	}, "error.log", address);
}

PythonHttpServer::PythonHttpServer(const std::string &root, const std::string &address)
{
	start("/usr/bin/python3", [&](unsigned port) {
		return std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", std::to_string(port),
						"--bind", address, "--directory", root};
	}, "", address);
}

Tinyproxy::Tinyproxy(const std::string &address)
{
	const std::string &p = prefix();
	start("/usr/bin/tinyproxy", [&](unsigned port) {
		write_file(prefix_ / "tinyproxy.conf",
			   "Port " + std::to_string(port) + "\nListen " + address + "\nTimeout 30\nMaxClients 10\n"
			   "Allow " + address + "\nLogFile \"" + p + "/tinyproxy.log\"\nPidFile \"" + p +
				   "/tinyproxy.pid\"\nDisableViaHeader Yes\n");
		return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", p + "/tinyproxy.conf"};
	}, "tinyproxy.log", address);
}

Squid::Squid(const std::string &address)
{
	const std::string &p = prefix();
	// Run as root, squid works as nobody: its prefix is handed over.
	if (geteuid() == 0 && chown(p.c_str(), 65534, 65534) != 0)
		perror("chown");
	start("/usr/sbin/squid", [&](unsigned port) {
		remove_shared_memory();
		// The service name sets the names of its shared memory: one per
		// port, so that squids of other tests never meet.
		service_ = "marlet" + std::to_string(port);
		write_file(prefix_ / "squid.conf",
			   "http_port " + url_host(address) + ":" + std::to_string(port) +
				   "\nacl loopback src " + address + "\nhttp_access allow loopback\nhttp_access deny all\n"
				   "cache deny all\ncache_mem 0 MB\npinger_enable off\ndns_nameservers 127.0.0.1\n"
				   "visible_hostname marlet-test\ncache_effective_user nobody\nshutdown_lifetime 0 seconds\n"
				   "pid_filename " + p + "/squid.pid\ncache_log " + p + "/cache.log\n"
				   "access_log stdio:" + p + "/squid-access.log\ncoredump_dir " + p + "\n");
		return std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", service_, "-f", p + "/squid.conf"};
	}, "cache.log", address);
}

// What a squid that ended abnormally leaves behind.
void Squid::remove_shared_memory()
{
	if (!service_.empty())
		shell("rm -f /dev/shm/" + service_ + "-*");
}

Squid::~Squid()
{
	stop();
	remove_shared_memory();
}

Pty::Pty(int columns, int rows)
{
	master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
		if (master_ >= 0)
			close(master_);
		master_ = -1;
		return;
	}
	path_ = ptsname(master_);
	winsize ws{};
	ws.ws_col = static_cast<unsigned short>(columns);
	ws.ws_row = static_cast<unsigned short>(rows);
	ioctl(master_, TIOCSWINSZ, &ws);
	// Held open, so that the terminal never hangs up between programs.
	slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Pty::~Pty()
{
	if (slave_ >= 0)
		close(slave_);
	if (master_ >= 0)
		close(master_);
}

std::string Pty::read_until(const std::string &end, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	std::string got;
	char c;
	// A byte at a time, so that nothing after the end is taken.
	while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
		pollfd p{master_, POLLIN, 0};
		if (poll(&p, 1, left_ms(deadline)) <= 0 || read(master_, &c, 1) != 1)
			break;
		got += c;
	}
	return got;
}

bool Pty::fill()
{
	int fd = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	// The kernel moves output on to the reading side's own buffer after a
	// while, which makes room again: filled once a pause changes nothing.
	static const std::string block(4096, '.');
	bool full = false;
	for (int round = 0; round < 200 && !full; round++) {
		size_t taken = 0;
		for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;)
			taken += n;
		full = round > 0 && taken == 0;
		usleep(20000);
	}
	close(fd);
	return full;
}

bool Pty::stop_output(bool stop)
{
	return tcflow(slave_, stop ? TCOOFF : TCOON) == 0;
}

static std::string quoted(const std::string &word)
{
	std::string q = "'";
	for (char c : word)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

// The applet run by the shell, with the given redirections after it.
static Result run_applet_redirected(const std::string &redirections, const std::string &applet,
				    const std::vector<std::string> &args, const Options &opt)
{
	std::vector<std::string> argv{link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	std::string command = "exec";
	for (const std::string &word : command_line(link(applet), argv))
		command += " " + quoted(word);
	return shell(command + redirections, opt);
}

Result run_applet_to(const std::string &stdout_path, const std::string &applet,
		     const std::vector<std::string> &args, const Options &opt)
{
	return run_applet_redirected(" >>" + quoted(stdout_path), applet, args, opt);
}

Result run_applet_from(const std::string &stdin_path, const std::string &applet,
		       const std::vector<std::string> &args, const Options &opt)
{
	return run_applet_redirected(" <" + quoted(stdin_path), applet, args, opt);
}

Result run_applet_on_terminal(const std::string &tty_path, const std::string &applet,
			      const std::vector<std::string> &args, const Options &opt)
{
	return run_applet_redirected(" >>" + quoted(tty_path) + " 2>&1", applet, args, opt);
}

bool statically_linked()
{
	static const bool linked_statically = [] {
		if (emulated())  // the PowerPC build is dynamic
			return false;
		FILE *f = fopen(program().c_str(), "rb");
		Elf64_Ehdr eh;
		bool interp = true;
		if (f && fread(&eh, sizeof eh, 1, f) == 1 && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
		    eh.e_ident[EI_CLASS] == ELFCLASS64) {
			interp = false;
			Elf64_Phdr ph;
			for (int i = 0; i < eh.e_phnum; i++)
				if (fseek(f, eh.e_phoff + i * eh.e_phentsize, SEEK_SET) == 0 &&
				    fread(&ph, sizeof ph, 1, f) == 1 && ph.p_type == PT_INTERP)
					interp = true;
		}
		if (f)
			fclose(f);
		return !interp;
	}();
	return linked_statically;
}

// musl's text -> glibc's, for the error numbers where they differ; empty
// unless the build under test is the static one.
static const std::map<std::string, std::string> &musl_words()
{
	static const std::map<std::string, std::string> words = [] {
		std::map<std::string, std::string> w;
#ifdef MARLET_MUSL_STRERROR
		FILE *texts = statically_linked() ? popen(MARLET_MUSL_STRERROR, "r") : nullptr;
		char line[256];
		while (texts && fgets(line, sizeof line, texts)) {
			char *text = strchr(line, '\t');
			if (!text)
				continue;
			*text++ = '\0';
			text[strcspn(text, "\n")] = '\0';
			std::string glibc = strerror(atoi(line));
			if (glibc != text)
				w.emplace(text, glibc);
		}
		if (texts)
			pclose(texts);
#endif
		return w;
	}();
	return words;
}

static const std::pair<const char *, const char *> getopt_words[] = {
	{": unrecognized option: ", ": invalid option -- '"},
	{": option requires an argument: ", ": option requires an argument -- '"},
};

std::string in_glibc_words(const std::string &err)
{
	const auto &words = musl_words();
	if (words.empty())
		return err;
	std::string out;
	for (size_t start = 0; start < err.size();) {
		size_t end = std::min(err.find('\n', start), err.size());
		std::string line = err.substr(start, end - start);
		for (const auto &[musl, glibc] : getopt_words) {
			size_t at = line.find(musl);
			if (at != std::string::npos) {
				line = line.substr(0, at) + glibc + line.substr(at + strlen(musl)) + "'";
				break;
			}
		}
		size_t colon = line.rfind(": ");
		auto word = colon == std::string::npos ? words.end() : words.find(line.substr(colon + 2));
		out += word == words.end() ? line : line.substr(0, colon + 2) + word->second;
		if (end < err.size())
			out += '\n';
		start = end + 1;
	}
	return out;
}

long icmp_counter(const std::string &name)
{
	// ICMPv6's: one line each, the name, then the value.
	if (name.rfind("Icmp6", 0) == 0) {
		std::istringstream snmp6(read_file("/proc/thread-self/net/snmp6"));
		std::string n;
		for (long value; snmp6 >> n >> value;)
			if (n == name)
				return value;
		return -1;
	}
	// Two lines: the names, then their values.
	std::vector<std::string> names;
	std::istringstream snmp(read_file("/proc/thread-self/net/snmp"));
	for (std::string line; std::getline(snmp, line);) {
		if (line.rfind("Icmp: ", 0) != 0)
			continue;
		std::istringstream words(line.substr(6));
		if (names.empty()) {
			for (std::string w; words >> w;)
				names.push_back(w);
			continue;
		}
		long value;
		for (size_t i = 0; words >> value; i++)
			if (i < names.size() && names[i] == name)
				return value;
	}
	return -1;
}

}  // namespace harness

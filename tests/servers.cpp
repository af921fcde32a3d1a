// The peers a test runs the program against: loopback TCP servers of the
// test's own, a scripted HTTP server, and the machine's servers and proxies
// (nginx, lighttpd, Apache, Python's http.server, tinyproxy, squid), each
// run on a port of its own and stopped with its object.
#include "harness.h"
#include "harness-internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace harness {

// Sends all of data within one deadline for the whole write, not for each piece: each poll waits
// only for the time left_ms reports, so a peer that stops reading makes this return false once the
// deadline passes. MSG_NOSIGNAL turns a send to a closed peer into an error return, which fails
// here, instead of a SIGPIPE.
bool send_all(int fd, const std::string &data, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	size_t sent = 0;
	while (sent < data.size()) {
		pollfd p{fd, POLLOUT, 0};
		if (poll(&p, 1, left_ms(deadline)) <= 0)
			return false;
		ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
		// An EAGAIN after poll reported POLLOUT is not a failure; the loop polls again and
		// retries.
		if (n < 0 && errno != EAGAIN)
			return false;
		if (n > 0)
			sent += n;
	}
	return true;
}

// Reads until max bytes, end of stream, a receive error or the deadline, and returns what came in
// every case, so a short result does not say which one ended it. With max as SIZE_MAX it reads
// until the peer closes or time runs out.
std::string receive(int fd, size_t max, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	std::string got;
	char buf[65536];
	while (got.size() < max) {
		pollfd p{fd, POLLIN, 0};
		if (poll(&p, 1, left_ms(deadline)) <= 0)
			break;
		// The read is capped at max minus what is held, so the result never exceeds max.
		ssize_t n = recv(fd, buf, std::min(sizeof buf, max - got.size()), MSG_DONTWAIT);
		if (n == 0 || (n < 0 && errno != EAGAIN))
			break;
		if (n > 0)
			got.append(buf, n);
	}
	return got;
}

// Sends and receives at once on one socket, so a peer that answers before it has read the whole
// request cannot stall both sides with full buffers. The loop ends when the peer has closed or
// failed and everything is sent, or when the deadline passes.
std::string exchange(int fd, const std::string &data, int timeout_ms)
{
	long deadline = now_ms() + timeout_ms;
	std::string got;
	size_t sent = 0;
	bool reading = true;
	char buf[65536];
	while ((reading || sent < data.size()) && left_ms(deadline) > 0) {
		pollfd p{fd, static_cast<short>((reading ? POLLIN : 0) | (sent < data.size() ? POLLOUT : 0)), 0};
		// A poll timeout goes back to the loop condition, which ends the loop once no time is
		// left.
		if (poll(&p, 1, left_ms(deadline)) <= 0)
			continue;
		// A hangup or error is drained through recv, which then returns 0 or fails and stops the
		// reading.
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

// Loopback IPv4, a port the kernel picks, and 20 seconds for a client to arrive.
TcpServer::TcpServer(std::function<void(int fd)> handler) : TcpServer(std::move(handler), "127.0.0.1", 0, 20000) {}

// The socket address of an IPv4 or IPv6 address (the latter with an
// optional zone, "fe80::1%v0") and port; its length, 0 for no address.
static socklen_t socket_address(const std::string &address, unsigned port, sockaddr_storage *storage)
{
	*storage = {};
	// Both views share the one storage; only the one that matches the parsed family is filled.
	auto *in = reinterpret_cast<sockaddr_in *>(storage);
	auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
	if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
		in->sin_family = AF_INET;
		in->sin_port = htons(port);
		return sizeof *in;
	}
	// The zone after '%' is cut off before parsing: "fe80::1%v0" parses "fe80::1" and looks up the
	// interface "v0" for the scope.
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

// Serves exactly one connection: the thread waits up to wait_ms for a client, accepts it, runs
// handler on it and closes it. If the address does not parse, or bind, listen or getsockname
// fails, no thread starts and port_ is not set here.
TcpServer::TcpServer(std::function<void(int fd)> handler, const std::string &address, unsigned port, int wait_ms)
{
	sockaddr_storage storage;
	socklen_t len = socket_address(address, port, &storage);
	listener_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	auto *addr = reinterpret_cast<sockaddr *>(&storage);
	int on = 1;
	// Only a fixed port is reused, so that one just freed by an earlier server can be bound again;
	// a kernel-chosen port has no such clash.
	if (port != 0)
		setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	// With port 0, getsockname reads back the port the kernel chose.
	if (!len || bind(listener_, addr, len) || listen(listener_, 4) || getsockname(listener_, addr, &len))
		return;
	// sin_port sits at the same place in sockaddr_in and sockaddr_in6, so this read works for both
	// families.
	port_ = ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
	// The thread copies the descriptor and handler instead of using this, so it touches no member
	// while running.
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
	// No thread exists when the constructor returned early.
	if (thread_.joinable())
		thread_.join();
	// Closed only after the join, so the descriptor number cannot be reused while the thread still
	// polls it.
	close(listener_);
}

// request_ and sent_ are written by the server thread. request() destroys the server, joining that
// thread, before it hands request_ back.
ScriptedServer::ScriptedServer(Reply reply, const std::string &address)
{
	server_ = std::make_unique<TcpServer>([this, reply](int fd) {
		long deadline = now_ms() + 10000;
		char buf[4096];
		// Reading stops at the blank line that ends the headers, or after 10 s or at close. Bytes
		// that arrived after that line in the same read are kept.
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
		// Each chunk is sent after its delay; a failed send ends the reply, and sent_ counts only
		// chunks that went out whole.
		for (const Chunk &c : reply.chunks) {
			if (c.delay_ms)
				usleep(c.delay_ms * 1000);
			if (!send_all(fd, c.bytes))
				return;
			sent_ += c.bytes.size();
		}
		// Keeps the connection open for hold_ms and adds whatever the client sends meanwhile, such
		// as a body, to request_.
		if (reply.hold_ms)
			request_ += receive(fd, SIZE_MAX, reply.hold_ms);
		if (reply.reset) {
			// A zero linger time makes the close that follows the handler reset the connection
			// instead of ending it normally.
			linger l{1, 0};
			setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
		}
	}, address, 0, 20000);
}

// Blocks until the exchange is over, or until the 20 s accept wait ends with no client. The server
// is gone afterwards, so a second call returns the same text.
const std::string &ScriptedServer::request()
{
	server_.reset();
	return request_;
}

// Binds port 0 on loopback so the kernel picks a port, then frees it again; the port is free only
// at the moment of the call. Returns 0 when bind or getsockname fails.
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

// A blocking connect; the caller owns the returned descriptor. Returns -1 when the address does
// not parse or the connect fails.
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
	// do-while makes at least one try even with a zero timeout; tries are 20 ms apart.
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
	// The pointers point into argv's strings, which outlive the exec in the child.
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	// If fork fails, pid_ is negative and the destructor does nothing.
	pid_ = fork();
	if (pid_ == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		// A signal set to be ignored stays ignored across exec, so the default is restored for the
		// daemon.
		signal(SIGPIPE, SIG_DFL);
		execvp(args[0], args.data());
		// 127 marks a program that could not be run.
		_exit(127);
	}
}

bool Daemon::running()
{
	// waitpid with WNOHANG returns 0 only while the child still runs unreaped.
	return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

Daemon::~Daemon()
{
	if (pid_ <= 0)
		return;
	// SIGTERM first, then up to 2 s of checks 5 ms apart, then SIGKILL and a blocking wait, so the
	// child is always reaped.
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
	// Checks the access log every 20 ms until text appears or the timeout passes.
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
	// why_not_ holds the reason the server is missing; it is cleared only when a start succeeds.
	if (access(binary.c_str(), X_OK) != 0) {
		why_not_ = "no " + binary + " (tests/setup installs it)";
		return;
	}
	if (prefix_.path().empty()) {
		why_not_ = "no temporary folder for " + binary;
		return;
	}
	// Up to three attempts. Each stops the last attempt's daemon, takes the fixed port or a fresh
	// free one, lets configure write its files and give the command, and waits 10 s for the port
	// to accept. After three failures why_not_ holds the last one's reason and log.
	for (int attempt = 0; attempt < 3; attempt++) {
		daemon_.reset();
		port_ = port ? port : free_port();
		daemon_ = std::make_unique<Daemon>(configure(port_));
		// A port that accepts could belong to another process, so the daemon must also still be
		// running.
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
	// configure is captured by reference; start calls it right away, while these locals are alive.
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
		// nginx stays in the foreground with a single process, so the Daemon's pid is the server
		// itself; its access log line shows the request, its Range header and the status.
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
		// -D keeps lighttpd in the foreground under the Daemon.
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
		// The numeric user and group 65534 serve the requests when run as root.
		if (as_root)
			conf += "User #65534\nGroup #65534\n";
		// CGI modules are loaded only with a cgi folder, which is then served under /cgi/.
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
		// There is no log file, so a failed start gives no log text.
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
		// -d keeps tinyproxy in the foreground; only address may use it.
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
		// Removes the shared memory of the last attempt's name before the new port gives a new
		// name.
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
		// -N keeps squid in the foreground; -n gives it the service name.
		return std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", service_, "-f", p + "/squid.conf"};
	}, "cache.log", address);
}

// What a squid that ended abnormally leaves behind.
void Squid::remove_shared_memory()
{
	// Empty until configure has run once, so nothing is removed before then.
	if (!service_.empty())
		shell("rm -f /dev/shm/" + service_ + "-*");
}

Squid::~Squid()
{
	// The daemon is stopped before its shared memory is removed.
	stop();
	remove_shared_memory();
}

}  // namespace harness

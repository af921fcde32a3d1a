// Running the built program as a user would (harness.cpp), and the real
// peers it meets: loopback TCP servers, HTTP servers and proxies
// (servers.cpp), private network and mount namespaces (namespaces.cpp),
// namespaces beside them and a test's own hosts file (beside.cpp),
// pseudo-terminals (pty.cpp).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// The built marlet-pico and the directory of links to it, one per applet.
std::string program();
std::string link(const std::string &applet);
// The applet for a shell command: its link, or under an emulator the
// emulator's words that run the link under the applet's name.
std::string command(const std::string &applet);
// Whether the program runs under an emulator (built for another machine).
bool emulated();

struct Options {
	std::string input;             // written to stdin, which is then closed
	bool keep_stdin_open = false;  // stdin stays open (no end of file) until the program ends
	size_t stdin_open_until = 0;   // with keep_stdin_open: or until this many bytes came out on stdout
	unsigned start_closed = 0;     // the standard descriptors the program starts without, a bit (1 << fd) each
	bool close_stdout = false;     // the reading end of stdout is closed once the program runs
	bool ignore_sigpipe = false;   // the program inherits SIGPIPE ignored, not the default
	bool nonblocking_stdout = false;  // stdout's pipe left O_NONBLOCK, and read slowly, 4 KiB at a time
	int timeout_ms = 20000;        // then the program is killed
	std::atomic<pid_t> *pid = nullptr;  // set once the program runs
};

struct Result {
	std::string out, err;
	int status = -1;  // exit status, or minus the signal that ended the program
	double cpu_seconds = 0;
	bool timed_out = false;
};

// Runs file with the given argument vector (argv[0] included; it may be
// empty) and the environment of the tests.
Result run_file(const std::string &file, const std::vector<std::string> &argv, const Options &opt = {});
// Runs a command of this machine (ip, nginx, ...) with /bin/sh, never under
// the emulator.
Result shell(const std::string &command, const Options &opt = {});
// Runs the program under a name: argv[0] is the name, the file is the program.
Result run_as(const std::string &argv0, const std::vector<std::string> &args, const Options &opt = {});
// Runs the program through its link for an applet, as a user would.
Result run_applet(const std::string &applet, const std::vector<std::string> &args, const Options &opt = {});

// The help text and the listing of the toolbox's own applet.
std::string banner();
std::string listing();
std::string usage(const std::string &usage_text);

// Blocking I/O on a socket, bounded by a deadline; false on time-out or failure.
bool send_all(int fd, const std::string &data, int timeout_ms = 10000);
// Reads until end of file (or until max bytes have arrived).
std::string receive(int fd, size_t max = SIZE_MAX, int timeout_ms = 10000);
// Sends data and receives until the peer's end of file, both at once;
// the received bytes, or what arrived before a time-out.
std::string exchange(int fd, const std::string &data, int timeout_ms = 20000);

// A TCP server on 127.0.0.1 (or an IPv6 address) that accepts one connection and hands it to the
// handler on its own thread. The connection is closed when the handler
// returns; the destructor waits for that.
class TcpServer {
public:
	explicit TcpServer(std::function<void(int fd)> handler);
	// On the given address and port (0: a free one), waiting at most
	// wait_ms for the connection.
	TcpServer(std::function<void(int fd)> handler, const std::string &address, unsigned port, int wait_ms);
	~TcpServer();
	TcpServer(const TcpServer &) = delete;
	TcpServer &operator=(const TcpServer &) = delete;
	unsigned port() const { return port_; }
	std::string port_text() const { return std::to_string(port_); }

private:
	int listener_ = -1;
	unsigned port_ = 0;
	std::thread thread_;
};

// Moves the calling thread (and what it starts from then on) into a fresh
// network namespace with its loopback up; the destructor moves it back.
class NetNamespace {
public:
	NetNamespace();
	~NetNamespace();
	NetNamespace(const NetNamespace &) = delete;
	NetNamespace &operator=(const NetNamespace &) = delete;
	bool entered() const { return why_not_.empty(); }
	const std::string &why_not() const { return why_not_; }

private:
	int home_ = -1;
	std::string why_not_;
};

// A neighbour over IPv6: a veth pair from the calling thread's namespace
// (a NetNamespace of the test's own) to a second one of its own. Here
// near6 holds 2001:db8:28::1/64 and fe80::1/64, there far6 holds
// 2001:db8:28::2/64 and fe80::2/64, all added with nodad, so that nothing
// waits for duplicate address detection; both ends are up. The far side
// goes with the object.
class Ipv6Link {
public:
	Ipv6Link();
	~Ipv6Link();
	Ipv6Link(const Ipv6Link &) = delete;
	Ipv6Link &operator=(const Ipv6Link &) = delete;
	bool made() const { return why_not_.empty(); }
	const std::string &why_not() const { return why_not_; }
	// Runs fn on a thread in the far namespace: a server made there
	// listens there, a command run there runs there.
	void there(const std::function<void()> &fn);

private:
	int far_ = -1;
	std::string why_not_;
};

// Moves the calling thread (and what it starts from then on) into a private
// mount namespace, where mounts are its own and vanish with it; the
// destructor moves it back, to the directory it was in.
class MountNamespace {
public:
	MountNamespace();
	~MountNamespace();
	MountNamespace(const MountNamespace &) = delete;
	MountNamespace &operator=(const MountNamespace &) = delete;
	bool entered() const { return why_not_.empty(); }
	const std::string &why_not() const { return why_not_; }
	// A tmpfs of the given size on dir, which must exist; false on failure.
	bool mount_tmpfs(const std::string &dir, size_t bytes);
	// Shows the file (or directory) source in the place of target.
	bool bind(const std::string &source, const std::string &target);
	// Shows a file holding text in the place of target (/etc/hosts, say).
	bool show(const std::string &text, const std::string &target);

private:
	int home_ = -1, cwd_ = -1;
	std::string why_not_;
};

std::string random_bytes(size_t n, unsigned seed);

// porvane of the build under test: $PORVANE, else porvane/porvane in the
// folder of the program under test.
std::string porvane();
// Runs file as run_file does, as another user and group with no
// supplementary groups; needs root.
Result run_file_as_user(uid_t uid, gid_t gid, const std::string &file, const std::vector<std::string> &argv,
			const Options &opt = {});
// Inside a private mount namespace: makes dir writable, its changes kept on
// a small tmpfs mounted on scratch (an empty directory), gone with the
// namespace.
bool overlay(const std::string &dir, const std::string &scratch);
// Runs the program through its link for an applet as the given user and
// group, with no supplementary groups (needs root).
Result run_applet_as(uid_t uid, gid_t gid, const std::string &applet, const std::vector<std::string> &args,
		     const Options &opt = {});
// Runs the program through its link for an applet under strace, its
// sockets refused as a kernel without IPv6 refuses them: every one, or with
// nth the nth alone. Leak checks are off for the run: LeakSanitizer cannot
// look under ptrace.
Result run_applet_without_ipv6(const std::string &applet, const std::vector<std::string> &args, int nth = 0);
// ---- wget's peers: a scripted HTTP server, nginx, tinyproxy, a terminal.

// A canned HTTP reply: chunks sent one after another, each after its pause.
struct Chunk {
	std::string bytes;
	int delay_ms = 0;
};
struct Reply {
	std::vector<Chunk> chunks;
	int hold_ms = 0;     // then the connection stays open this long, or until the client closes it
	bool reset = false;  // and ends with a reset instead of a close
};

// An HTTP server on 127.0.0.1 (or the given address) that reads one
// request (up to its blank line), answers it with the canned reply and
// records the request's bytes.
class ScriptedServer {
public:
	explicit ScriptedServer(Reply reply, const std::string &address = "127.0.0.1");
	unsigned port() const { return server_->port(); }
	std::string port_text() const { return server_->port_text(); }
	// The request as received; waits for the connection to end.
	const std::string &request();
	// The bytes of the chunks sent in full; call after request().
	size_t sent() const { return sent_; }

private:
	std::string request_;
	std::atomic<size_t> sent_{0};
	std::unique_ptr<TcpServer> server_;
};

// The environment variable set (or, with a null value, removed) for the
// programs run while this lives; the old value comes back afterwards.
class ScopedEnv {
public:
	ScopedEnv(const char *name, const char *value);
	~ScopedEnv();
	ScopedEnv(const ScopedEnv &) = delete;
	ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
	std::string name_, old_;
	bool had_ = false;
};

// A fresh directory under /tmp, removed with all it holds by the destructor.
class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// The working directory of the process while this lives; the one before
// comes back afterwards.
class InDir {
public:
	explicit InDir(const std::string &dir);
	~InDir();
	InDir(const InDir &) = delete;
	InDir &operator=(const InDir &) = delete;
	bool entered() const { return entered_; }

private:
	int home_ = -1;
	bool entered_ = false;
};

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &data);

// An address as a URL's host: an IPv6 address in brackets, its zone
// after "%25".
std::string url_host(const std::string &address);

// A loopback port that nothing listened on a moment ago.
unsigned free_port();
// A TCP connection to 127.0.0.1:port (or the given address, IPv4 or IPv6
// with an optional zone): its descriptor, or -1 when it is refused.
int connect_to(unsigned port, const std::string &address = "127.0.0.1");
// Whether something accepts connections on 127.0.0.1:port (or the given
// address) within the time.
bool wait_for_port(unsigned port, int timeout_ms, const std::string &address = "127.0.0.1");

// A command of this machine run in the background, never under the
// emulator, its output dropped; the destructor stops it (SIGTERM, then
// SIGKILL after two seconds) and reaps it.
class Daemon {
public:
	explicit Daemon(const std::vector<std::string> &argv);
	~Daemon();
	Daemon(const Daemon &) = delete;
	Daemon &operator=(const Daemon &) = delete;
	bool running();

private:
	pid_t pid_ = -1;
};

// A server of this machine (nginx, a proxy, ...) run by a test on a free
// loopback port, with a prefix of its own for its configuration, logs and
// runtime files; never the system's service. Stopped with the object.
class LocalServer {
public:
	virtual ~LocalServer();
	bool started() const { return why_not_.empty(); }
	const std::string &why_not() const { return why_not_; }
	unsigned port() const { return port_; }
	const std::string &prefix() const { return prefix_.path(); }
	// Where the server keeps one: one line per request, the request line,
	// the Range header in quotes, the status.
	std::string access_log() const { return read_file(prefix_ / "access.log"); }
	// Whether the access log holds the text within the time: a line is
	// written once its request has ended.
	bool logged(const std::string &text, int timeout_ms = 5000) const;

protected:
	// Unless binary is missing: configure writes the configuration for a
	// port and gives the command that runs the server in the foreground;
	// the start waits for the port. Another test may take the free port
	// first: then it tries another. The file log of the prefix, if any,
	// tells why a start failed. The server listens on address, on the
	// given port when it is not 0.
	void start(const std::string &binary, const std::function<std::vector<std::string>(unsigned port)> &configure,
		   const std::string &log, const std::string &address = "127.0.0.1", unsigned port = 0);
	// Stops the server now (the destructor does it otherwise).
	void stop() { daemon_.reset(); }
	TempDir prefix_;

private:
	unsigned port_ = 0;
	std::string why_not_;
	std::unique_ptr<Daemon> daemon_;
};

// nginx serving the files of root, on loopback or on the given address
// and port.
class Nginx : public LocalServer {
public:
	explicit Nginx(const std::string &root, const std::string &address = "127.0.0.1", unsigned port = 0);
};

// lighttpd serving the files of root, on loopback or on the given address,
// with its default settings otherwise.
class Lighttpd : public LocalServer {
public:
	explicit Lighttpd(const std::string &root, const std::string &address = "127.0.0.1");
};

// Apache 2.4 serving the files of root and, when cgi is given, the
// scripts of that folder as /cgi/NAME, on loopback or on the given
// address. Run as root, it serves as nobody: root and cgi are opened to
// others for reading.
class Apache : public LocalServer {
public:
	explicit Apache(const std::string &root, const std::string &cgi = "", const std::string &address = "127.0.0.1");
};

// Python's http.server (python3 -m http.server) serving the files of
// root, on loopback or on the given address; it keeps no access log.
class PythonHttpServer : public LocalServer {
public:
	explicit PythonHttpServer(const std::string &root, const std::string &address = "127.0.0.1");
};

// tinyproxy, for clients on loopback, or listening on the given address for
// clients from it.
class Tinyproxy : public LocalServer {
public:
	explicit Tinyproxy(const std::string &address = "127.0.0.1");
};

// squid as a proxy for clients on loopback (or, listening on the given
// address, for clients from it), caching nothing, asking no name server
// but loopback's.
class Squid : public LocalServer {
public:
	explicit Squid(const std::string &address = "127.0.0.1");
	~Squid() override;

private:
	void remove_shared_memory();
	std::string service_;
};

// A pseudo-terminal of the given size; a program's stdout can be sent to
// its terminal side by path.
class Pty {
public:
	Pty(int columns, int rows = 24);
	~Pty();
	Pty(const Pty &) = delete;
	Pty &operator=(const Pty &) = delete;
	bool opened() const { return master_ >= 0; }
	const std::string &path() const { return path_; }
	// What the terminal shows from here on (read on its master side), up
	// to and including the first place where it ends with end; what came
	// before a time-out otherwise.
	std::string read_until(const std::string &end, int timeout_ms = 10000);
	// Writes to the terminal until it takes nothing more, as when its
	// reader has stopped reading; false when it never fills up.
	bool fill();
	// Stops or restarts the terminal's output, as Ctrl-S and Ctrl-Q do.
	bool stop_output(bool stop);

private:
	int master_ = -1, slave_ = -1;
	std::string path_;
};

// Runs the program through its link for an applet with stdout appending to
// the file at stdout_path (a file or a terminal, not a pipe); stderr and
// the exit status as run_applet gives them.
Result run_applet_to(const std::string &stdout_path, const std::string &applet,
		     const std::vector<std::string> &args, const Options &opt = {});
// As run_applet, with stdin read from the file at stdin_path (a file or a
// terminal, not a pipe).
Result run_applet_from(const std::string &stdin_path, const std::string &applet,
		       const std::vector<std::string> &args, const Options &opt = {});
// As run_applet_to, with stdout and stderr both on the terminal at
// tty_path; the result's err stays empty.
Result run_applet_on_terminal(const std::string &tty_path, const std::string &applet,
			      const std::vector<std::string> &args, const Options &opt = {});
// Whether the build under test is linked statically, with no loader.
bool statically_linked();
// The static build's C library, musl, words many errors differently from
// glibc ("Network unreachable" for "Network is unreachable"), and so do
// their getopt's complaints ("unrecognized option: x" for "invalid option
// -- 'x'"). In the error lines of a static build's runs, musl's words are
// put back into glibc's, so that each test states one output for every
// build: the text after a line's last ": ", and getopt's two complaints.
// Other text is left as it is. (What no wording covers: musl's getopt
// takes no option after the first operand, where glibc's looks on.)
std::string in_glibc_words(const std::string &err);

// A counter of the Icmp lines of /proc/net/snmp (InEchos, InTimeExcds, ...),
// or of /proc/net/snmp6 for a name starting "Icmp6" (Icmp6InDestUnreachs,
// ...), in the calling thread's network namespace; -1 where there is none.
long icmp_counter(const std::string &name);

// A network namespace beside the calling thread's, held by a sleeping
// process, with its loopback up; commands run there through nsenter.
class Beside {
public:
	Beside();
	~Beside();
	Beside(const Beside &) = delete;
	Beside &operator=(const Beside &) = delete;
	const std::string &why_not() const { return why_not_; }
	std::string pid() const { return std::to_string(pid_); }
	// The commands, which hold no single quote, run there by sh.
	Result run(const std::string &commands) const;
	// Runs fn on a thread there: a server made there listens there. False
	// when the thread could not enter the namespace.
	bool there(const std::function<void()> &fn) const;

private:
	pid_t pid_ = -1;
	std::string why_not_;
};

// In a private mount namespace, the names of the test's own: hosts shown
// over /etc/hosts, looked in first, and a name server (127.0.0.1) that
// never answers, asked for one second at most, so that no lookup leaves
// the machine. Empty when done, else why not.
std::string show_hosts(MountNamespace &mounts, const std::string &hosts);

// Runs a shell condition every 50 ms until it holds, some timeout_ms at
// least (counted in turns, so that load makes the wait longer, never
// shorter): whether it held. For what the kernel makes a moment after the
// request that asks for it (a carrier, its own routes).
inline bool wait_until(const std::string &condition, int timeout_ms = 10000)
{
	Options opt;
	opt.timeout_ms = 3 * timeout_ms + 20000;
	return shell("for i in $(seq " + std::to_string(timeout_ms / 50) + "); do { " + condition +
		     "; } >/dev/null 2>&1 && exit 0; sleep 0.05; done; exit 1", opt).status == 0;
}

}  // namespace harness

#define SKIP_IF_EMULATED(why) \
	if (harness::emulated()) GTEST_SKIP() << "not under an emulator: " << why

#define SKIP_UNLESS_MOUNTNS(ns) \
	if (!(ns).entered()) GTEST_SKIP() << "needs a private mount namespace: " << (ns).why_not()

#define SKIP_UNLESS_NETNS(ns) \
	if (!(ns).entered()) GTEST_SKIP() << "needs a private network namespace: " << (ns).why_not()

#define SKIP_UNLESS_HOSTS(mounts, hosts) \
	if (std::string why_not = harness::show_hosts(mounts, hosts); !why_not.empty()) GTEST_SKIP() << why_not

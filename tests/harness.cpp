// Running the program under test: under any name, as another user, with
// its standard descriptors as a test needs them, and under an emulator
// for another target; the files and settings a test runs it with.
#include "harness.h"
#include "harness-internal.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

namespace harness {

// A program that exits early must not take the tests down with SIGPIPE.
static const bool sigpipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// MARLET_PICO in the environment names another build to test: its
// marlet-pico, after the words of the emulator that runs it, if any.
static const std::vector<std::string> &under_test()
{
	// Built once, on the first call, and kept for the process. The value is split on single
	// spaces, and runs of spaces give no empty words. An unset or empty MARLET_PICO falls back to
	// the compile-time MARLET_PICO. For example, "qemu-ppc -L /x /b/marlet-pico" gives four words,
	// the last one being the program.
	static const std::vector<std::string> words = [] {
		const char *value = getenv("MARLET_PICO");
		std::vector<std::string> w;
		std::string word;
		// The loop ends only at the terminating zero byte, where the last word is pushed before
		// returning.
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

// The links directory is a sibling of the program's own directory, so "/b/marlet-pico" with applet
// "nc" gives "/b/links/nc".
std::string link(const std::string &applet)
{
	std::string p = program();
	return p.substr(0, p.rfind('/')) + "/links/" + applet;
}

// More than one word means emulator words come before the program.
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

long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// For example, 2 s and 500000000 ns give 2500.
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

int left_ms(long deadline)
{
	long left = deadline - now_ms();
	// The clamp keeps the value from going negative, since poll() would read a negative timeout as
	// waiting forever.
	return left > 0 ? static_cast<int>(left) : 0;
}

// Under an emulator the file is handed to it, and argv[0] with -0.
static std::vector<std::string> command_line(const std::string &file, const std::vector<std::string> &argv)
{
	if (!emulated())
		return argv;
	// The program's word becomes -0, followed by argv[0] and then the file. For example, "qemu-ppc
	// /b/marlet-pico" with file /b/links/nc and argv {"nc","-l"} gives qemu-ppc -0 nc /b/links/nc
	// -l. An empty argv passes "" as argv[0].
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
	// The words are joined unquoted, each followed by a space, including the last.
	std::string words;
	for (const std::string &w : command_line(link(applet), {applet}))
		words += w + ' ';
	return words;
}

static Result run(const std::string &file, const std::vector<std::string> &argv, const Options &opt, bool native)
{
	Result r;
	int in[2], out[2], err[2];
	// The pipes are close-on-exec, so in the child only the dup2 copies on 0, 1 and 2 survive
	// exec. If any pipe fails, the default Result is returned, with status -1.
	if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		return r;

	const std::vector<std::string> cmd = native ? argv : command_line(file, argv);
	// execve does no PATH search, so under an emulator its first word is run as given. A native
	// run uses file directly, for example /bin/sh.
	const std::string &exe = !native && emulated() ? cmd[0] : file;
	// These pointers into cmd's strings stay valid because cmd outlives the exec in the child.
	std::vector<char *> args;
	for (const std::string &a : cmd)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	pid_t pid = fork();
	if (pid == 0) {
		// Each standard descriptor whose bit is set in start_closed is closed; the others take the
		// pipe end. For example, start_closed = 2 starts the program without stdout.
		const int ends[3] = {in[0], out[1], err[1]};
		for (int fd = 0; fd < 3; fd++)
			if (opt.start_closed & 1u << fd)
				close(fd);
			else
				dup2(ends[fd], fd);
		if (opt.nonblocking_stdout)
			fcntl(1, F_SETFL, O_NONBLOCK);
		// The harness ignores SIGPIPE, and an ignored disposition survives exec, so the default is
		// put back unless a test asks otherwise.
		signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
		execve(exe.c_str(), args.data(), environ);
		// A failed exec shows up as status 127.
		_exit(127);
	}
	// The parent drops the child's ends so that end of file arrives on out and err once the child
	// and its descendants close theirs.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	if (opt.pid)
		*opt.pid = pid;
	bool out_open = true, err_open = true;
	// From here on, the child's writes to stdout meet a pipe with no reader.
	if (opt.close_stdout) {
		close(out[0]);
		out_open = false;
	}
	// Writes are non-blocking so that a full pipe never stalls the loop; a write happens only
	// after poll reports the pipe writable.
	fcntl(in[1], F_SETFL, O_NONBLOCK);

	long deadline = now_ms() + opt.timeout_ms;
	size_t sent = 0;
	int to_child = in[1];
	// With no input and stdin not kept open, the child sees end of file at once.
	if (opt.input.empty() && !opt.keep_stdin_open) {
		close(to_child);
		to_child = -1;
	}
	char buf[65536];
	while ((out_open || err_open) && left_ms(deadline) > 0) {
		// Once all input has gone and stdout has produced stdin_open_until bytes, stdin is closed.
		// For example, with 10 it closes as soon as at least 10 bytes have arrived.
		if (to_child >= 0 && opt.stdin_open_until && sent == opt.input.size() &&
		    r.out.size() >= opt.stdin_open_until) {
			close(to_child);
			to_child = -1;
		}
		// Entries set to -1 are skipped by poll; stdin is watched only while input remains.
		pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
				 {err_open ? err[0] : -1, POLLIN, 0},
				 {sent < opt.input.size() ? to_child : -1, POLLOUT, 0}};
		// On an error or a time-out, the loop condition re-checks the deadline.
		if (poll(fds, 3, left_ms(deadline)) <= 0)
			continue;
		for (int i = 0; i < 2; i++) {
			if (!fds[i].revents)
				continue;
			// Slow reads take at most 4096 bytes and then sleep 1 ms, so that the child's
			// non-blocking stdout can fill up.
			const bool slow = i == 0 && opt.nonblocking_stdout;
			ssize_t n = read(fds[i].fd, buf, slow ? 4096 : sizeof buf);
			if (n > 0 && slow)
				usleep(1000);
			// A read of 0 or an error, including after a hang-up, marks that stream as finished.
			if (n > 0)
				(i ? r.err : r.out).append(buf, n);
			else
				(i ? err_open : out_open) = false;
		}
		if (fds[2].revents) {
			ssize_t n = write(to_child, opt.input.data() + sent, opt.input.size() - sent);
			if (n > 0)
				sent += n;
			// A write error, such as EPIPE once the child has closed stdin (SIGPIPE is ignored
			// here), counts as all input sent, so stdin leaves the poll set. With keep_stdin_open,
			// a complete send leaves the descriptor open.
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
	// The child is reaped without blocking, checking every 2 ms until the deadline. Then it gets
	// SIGKILL and a blocking wait. If the loop above ended at the deadline, the kill comes at
	// once.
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
	// For example, a program ended by SIGKILL gives -9.
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
	// User and system CPU time together: 1 s + 0.2 s plus 300000 µs + 0 µs gives 1.5.
	r.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
			(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
	// In a static build, stderr is rewritten into glibc's wording.
	r.err = in_glibc_words(r.err);
	return r;
}

Result run_file(const std::string &file, const std::vector<std::string> &argv, const Options &opt)
{
	return run(file, argv, opt, false);
}

Result shell(const std::string &command, const Options &opt)
{
	// The shell is run natively, so command_line never puts an emulator in front of it.
	return run("/bin/sh", {"sh", "-c", command}, opt, true);
}

Result run_as(const std::string &argv0, const std::vector<std::string> &args, const Options &opt)
{
	// argv[0] may be any name, while the file exec'd is always the program.
	std::vector<std::string> argv{argv0};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_file(program(), argv, opt);
}

Result run_applet(const std::string &applet, const std::vector<std::string> &args, const Options &opt)
{
	// Here argv[0] is the link's full path.
	std::vector<std::string> argv{link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_file(link(applet), argv, opt);
}

std::string random_bytes(size_t n, unsigned seed)
{
	// The output is the same for the same n and seed; each byte is the low 8 bits of one 32-bit
	// draw.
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
	// rfind + 1 keeps the trailing slash of the program's directory.
	return p.substr(0, p.rfind('/') + 1) + "porvane/porvane";
}

Result run_file_as_user(uid_t uid, gid_t gid, const std::string &file, const std::vector<std::string> &argv,
			const Options &opt)
{
	// Identities belong to each thread. The raw system calls, unlike the C
	// library's wrappers, change only the calling thread's; the program
	// forked from it starts with them, and the tests keep theirs.
	Result r;
	// setgroups and setresgid come before setresuid because giving up the root uid first would
	// take away the right to change groups. r is captured by reference, and join happens before it
	// is returned.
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

Result run_applet_as(uid_t uid, gid_t gid, const std::string &applet, const std::vector<std::string> &args,
		     const Options &opt)
{
	std::vector<std::string> argv{link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_file_as_user(uid, gid, link(applet), argv, opt);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
	// had_ records that the variable was present, even when its value was empty.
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
	// This uses strace's fault injection on socket(); with when=N, only the Nth call fails.
	std::string inject = "inject=socket:error=EAFNOSUPPORT";
	if (nth)
		inject += ":when=" + std::to_string(nth);
	std::vector<std::string> argv{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=socket", "-e", inject,
				      link(applet)};
	argv.insert(argv.end(), args.begin(), args.end());
	// The setting lasts until the return, and run_file's child inherits it through environ.
	ScopedEnv no_leak_check("ASAN_OPTIONS", "detect_leaks=0");
	return run_file("/usr/bin/strace", argv);
}

TempDir::TempDir()
{
	// mkdtemp fills in the XXXXXX. On failure path_ stays empty, and the destructor then does
	// nothing.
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

// The current directory is opened before the chdir so that the destructor can return to it through
// the descriptor.
InDir::InDir(const std::string &dir) : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
	// The destructor goes back only if both the open and the chdir succeeded.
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
	// A missing or unreadable file gives "", just as an empty file does. Reading stops at end of
	// file or at the first error.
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
	// There is a single write, so a short write counts as failure, and so does a failing close.
	bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
	return close(fd) == 0 && ok;
}

static std::string quoted(const std::string &word)
{
	// Each ' becomes '\'' inside single quotes, so it's becomes 'it'\''s'.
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
	// exec makes the shell become the applet (or its emulator), so the status and pid seen are the
	// applet's.
	std::string command = "exec";
	for (const std::string &word : command_line(link(applet), argv))
		command += " " + quoted(word);
	return shell(command + redirections, opt);
}

Result run_applet_to(const std::string &stdout_path, const std::string &applet,
		     const std::vector<std::string> &args, const Options &opt)
{
	// >> appends, so an existing file or a terminal is not truncated.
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
	// 2>&1 comes after >>, so stderr goes to the terminal as well, leaving the result's err empty.
	return run_applet_redirected(" >>" + quoted(tty_path) + " 2>&1", applet, args, opt);
}

bool statically_linked()
{
	// Cached. The build counts as static when its 64-bit ELF program headers hold no PT_INTERP
	// entry. An unreadable file, a non-ELF file or a 32-bit ELF leaves interp true, so it counts
	// as not static.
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
			// Each program header sits at e_phoff + i * e_phentsize.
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
		// Each line is read as a number, a tab and a text. Only texts that differ from glibc's
		// strerror for the same number enter the map, and only for a static build.
		FILE *texts = statically_linked() ? popen(MARLET_MUSL_STRERROR, "r") : nullptr;
		char line[256];
		while (texts && fgets(line, sizeof line, texts)) {
			char *text = strchr(line, '\t');
			if (!text)
				continue;
			*text++ = '\0';
			// Cuts the line end off the text.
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

// glibc's form ends with the option character followed by a quote; the closing quote is appended
// when the line is rewritten.
static const std::pair<const char *, const char *> getopt_words[] = {
	{": unrecognized option: ", ": invalid option -- '"},
	{": option requires an argument: ", ": option requires an argument -- '"},
};

// Works line by line. For example, "nc: unrecognized option: x" becomes "nc: invalid option --
// 'x'".
std::string in_glibc_words(const std::string &err)
{
	const auto &words = musl_words();
	if (words.empty())
		return err;
	std::string out;
	for (size_t start = 0; start < err.size();) {
		// With no further newline, find gives npos, so min() takes the end of err and the last
		// line is handled too.
		size_t end = std::min(err.find('\n', start), err.size());
		std::string line = err.substr(start, end - start);
		for (const auto &[musl, glibc] : getopt_words) {
			size_t at = line.find(musl);
			if (at != std::string::npos) {
				line = line.substr(0, at) + glibc + line.substr(at + strlen(musl)) + "'";
				break;
			}
		}
		// The text after the last ": " is looked up. For example, "wget: connect: Network
		// unreachable" has its tail replaced if that tail is in the map.
		size_t colon = line.rfind(": ");
		auto word = colon == std::string::npos ? words.end() : words.find(line.substr(colon + 2));
		out += word == words.end() ? line : line.substr(0, colon + 2) + word->second;
		// A newline is added back only where err had one, so a missing final newline stays
		// missing.
		if (end < err.size())
			out += '\n';
		start = end + 1;
	}
	return out;
}

}  // namespace harness

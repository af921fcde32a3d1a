// Runs a command with stdout and stderr on a pseudo-terminal of 80 columns
// whose reader takes at most RATE bytes a second (0: all that comes, at
// once), as a serial console does: 11520 for 115200 baud; with RATE "-",
// on /dev/null instead, for the same measure without a terminal. Prints,
// once the command has ended, its wall time in nanoseconds, the bytes it
// wrote to the terminal and its peak resident memory in KiB; exits with
// its status.
//   on_pty RATE COMMAND [ARGUMENT]...
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: on_pty RATE COMMAND [ARGUMENT]...\n");
		return 2;
	}
	long long rate = atoll(argv[1]);
	bool terminal = argv[1][0] != '-';
	int master = terminal ? posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC) : open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (master < 0 || (terminal && (grantpt(master) != 0 || unlockpt(master) != 0))) {
		perror("on_pty: pseudo-terminal");
		return 2;
	}
	int slave = open(terminal ? ptsname(master) : "/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
	winsize ws{};
	ws.ws_col = 80;
	ws.ws_row = 24;
	if (slave < 0 || (terminal && ioctl(slave, TIOCSWINSZ, &ws) != 0)) {
		perror("on_pty: terminal side");
		return 2;
	}

	long long start = now_ns();
	pid_t pid = fork();
	if (pid == 0) {
		dup2(slave, 1);
		dup2(slave, 2);
		execvp(argv[2], argv + 2);
		_exit(127);
	}
	close(slave);
	int child = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (pid < 0 || child < 0) {
		perror("on_pty: command");
		return 2;
	}

	// A line drains its bytes one after another and saves up no time
	// while idle: at most 10 ms of reading is ever owed.
	long long shown = 0, paid_until = start;  // the line's time, spent up to here
	char buf[65536];
	int status = 0;
	rusage ru{};
	long long end = 0;
	for (;;) {
		long long t = now_ns();
		size_t may = sizeof buf;
		if (rate > 0) {
			if (paid_until < t - 10000000)
				paid_until = t - 10000000;
			long long owed = (t - paid_until) * rate / 1000000000;
			may = owed < static_cast<long long>(sizeof buf) ? static_cast<size_t>(owed) : sizeof buf;
		}
		pollfd fds[2] = {{may && terminal ? master : -1, POLLIN, 0}, {child, POLLIN, 0}};
		poll(fds, 2, may ? -1 : 1);
		if (fds[0].revents) {
			ssize_t n = read(master, buf, may);
			if (n > 0) {
				shown += n;
				paid_until += n * 1000000000 / (rate > 0 ? rate : 1);
			}
		}
		if (fds[1].revents) {
			wait4(pid, &status, 0, &ru);
			end = now_ns();
			break;
		}
	}
	// What is still in the terminal was written too.
	fcntl(master, F_SETFL, O_NONBLOCK);
	for (ssize_t n; terminal && (n = read(master, buf, sizeof buf)) > 0;)
		shown += n;
	printf("%lld %lld %ld\n", end - start, shown, ru.ru_maxrss);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

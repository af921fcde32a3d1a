// Runs a program and prints its peak resident memory in KiB, its exit
// status (minus the signal that ended it) and its run time in seconds:
//   peak_rss [-C DIR] [-o OUT] [-e ERR] PROGRAM [ARG]...
// with stdin from /dev/null, stdout to OUT and stderr to ERR (both
// /dev/null by default), in DIR if given; killed after 120 s.
//
// The peak that wait4 reports is the larger of the program's and that of
// the forked child before it executed the program, which holds this
// process's private pages: this program is kept small (C library only,
// static with musl where the build has it) so that its share is some pages.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
	const char *dir = nullptr, *out = "/dev/null", *err = "/dev/null";
	int opt;
	while ((opt = getopt(argc, argv, "+C:o:e:")) != -1) {
		if (opt == 'C')
			dir = optarg;
		else if (opt == 'o')
			out = optarg;
		else if (opt == 'e')
			err = optarg;
		else
			return 2;
	}
	if (optind >= argc) {
		fputs("usage: peak_rss [-C DIR] [-o OUT] [-e ERR] PROGRAM [ARG]...\n", stderr);
		return 2;
	}

	double start = now();
	pid_t pid = fork();
	if (pid == 0) {
		int in = open("/dev/null", O_RDONLY);
		int to = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int diag = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (in < 0 || to < 0 || diag < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0 || dup2(diag, 2) < 0 ||
		    (dir && chdir(dir) != 0))
			_exit(126);
		execv(argv[optind], argv + optind);
		_exit(127);
	}
	if (pid < 0)
		return 1;
	int status = 0;
	rusage ru{};
	while (wait4(pid, &status, WNOHANG, &ru) == 0) {
		if (now() - start > 120) {
			kill(pid, SIGKILL);
			wait4(pid, &status, 0, &ru);
			break;
		}
		usleep(1000);
	}
	printf("%ld %d %.3f\n", ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status),
	       now() - start);
	return 0;
}

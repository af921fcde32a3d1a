// A pseudo-terminal for the program's output: its size, what it shows,
// and a reader that stops.
#include "harness.h"
#include "harness-internal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace harness {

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

}  // namespace harness

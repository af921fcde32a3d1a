// The progress line of wget: name, percentage, bar, size and time left,
// redrawn in place on stderr as blocks come (at most ten times a second)
// and once a second, never waiting for the terminal to take it.
#include "wget/wget.h"

#include "core/toolbox.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

const char *shown_name;
long long total_size;
volatile long long received_bytes;
volatile sig_atomic_t meter_busy;

static long long transfer_start;       // microseconds; moved on past each stall
static long long last_progress_time;   // when received_bytes last grew
static long long last_progress_size;
static long long last_drawn;           // when a line was last written, or could not be
static volatile sig_atomic_t clock_due;  // the copy's next ask reads the clock

// The stall clock: when received_bytes last grew, and a stall of 5 seconds
// or more, once over, taken out of the elapsed time. Gives the time since
// data last came. Only the copy's readings tell it: the timer's come when
// they come, maybe long after the data did.
static long long note_progress(long long now, long long received)
{
	long long wait = now - last_progress_time;
	if (received > last_progress_size) {
		last_progress_time = now;
		last_progress_size = received;
		if (wait >= 5000000)
			transfer_start += wait;
		wait = 0;
	}
	return wait;
}

// Done by hand on 32-bit targets, where the compiler would convert a 64-bit
// integer by a call into libgcc_s, which is not ours to rely on.
static double as_double(long long v)
{
	if constexpr (sizeof(long) == sizeof v)
		return static_cast<double>(v);
	return static_cast<int>(v >> 32) * 4294967296.0 + static_cast<unsigned>(v);
}

size_t progress_line(char *line, size_t size, int mode, long long now, int width)
{
	if (mode == -1) {
		transfer_start = last_progress_time = now;
		last_progress_size = 0;
	}
	long long received = received_bytes, total = total_size;
	double received_d = as_double(received), total_d = as_double(total);

	int percent = 100;
	if (total) {
		double p = received_d * 100 / total_d;
		percent = p < 0 ? 0 : p > 100 ? 100 : static_cast<int>(p);
	}
	size_t len = snprintf(line, size, "\r%-20.20s %3d%% ", shown_name, percent);

	// The bar: at most 154 stars, and cut where the line is full.
	int bar = width - 51;
	if (bar > 0) {
		int filled = bar * percent / 100;
		int stars = filled < 154 ? filled : 154;
		int end = stars + bar - filled;  // where the closing '|' goes
		for (int i = -1; i <= end && len < size - 1; i++)
			line[len++] = i < 0 || i == end ? '|' : i < stars ? '*' : ' ';
	}

	long long v = received;
	int unit = 0;
	while (v > 99999 && unit < 5) {
		v >>= 10;
		unit++;
	}

	long long wait = mode == 2 ? now - last_progress_time : note_progress(now, received);
	double elapsed = as_double(now - transfer_start) / 1e6;

	char estimate[24];
	const char *time_left = estimate;
	if (received == 0 || elapsed <= 0 || received > total) {
		time_left = "   --:-- ETA";
	} else if (wait >= 5000000) {
		time_left = " - stalled -";
	} else {
		double left = total_d / (received_d / elapsed) - elapsed;
		int t = left < 0 ? 0 : left > 2147483647.0 ? 2147483647 : static_cast<int>(left);
		// "%2.0d" gives two spaces for no hours.
		snprintf(estimate, sizeof estimate, "%2.0d%c%02d:%02d ETA", t / 3600, t / 3600 ? ':' : ' ',
			 t % 3600 / 60, t % 60);
	}
	// Written even into no room at all: it ends the line with its zero byte.
	len += snprintf(line + len, size - len, " %5d %c%c %s", static_cast<int>(v), " KMGTP"[unit],
			unit ? 'B' : ' ', time_left);
	return len < size ? len : size - 1;
}

int terminal_width()
{
	winsize ws;
	if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
		return 80;
	return ws.ws_col;
}

static void progress_alarm_handler(int);

static void set_progress_timer(int seconds)
{
	itimerval t{{seconds, 0}, {seconds, 0}};
	setitimer(ITIMER_REAL, &t, nullptr);
}

// An update (mode 0 from the copy, 2 from the timer) is drawn only when
// stderr takes the line at once; the copy's, only 1/10 s after the last
// line. One skipped keeps the stall clock right.
[[gnu::noinline]] static void meter(int mode)
{
	// The code it interrupts (a signal, or the caller's failure path) sees
	// errno unchanged.
	int saved_errno = errno;
	timeval tv;
	meter_busy = 1;
	if (mode != 2)
		clock_due = mode == -1;  // the first block after the start is timed
	gettimeofday(&tv, nullptr);
	long long now = tv.tv_sec * 1000000LL + tv.tv_usec;
	bool drawn = mode == -1 || mode == 1;  // the first and last lines
	// A clock set back counts as time passed.
	if (!drawn && (mode || static_cast<unsigned long long>(now - last_drawn) >= 100000)) {
		last_drawn = now;  // a turn taken, even when the terminal is full
		pollfd err{2, POLLOUT, 0};
		drawn = poll(&err, 1, 0) > 0;
	}
	if (drawn) {
		char line[256];
		size_t len = progress_line(line, sizeof line, mode, now, terminal_width());
		if (write(2, line, len) < 0) {
			// The meter reports nothing.
		}
		last_drawn = now;
	} else if (mode == 0) {
		note_progress(now, received_bytes);  // the line keeps it otherwise
	}
	meter_busy = 0;
	if (mode == -1) {
		catch_signal(SIGALRM, progress_alarm_handler);
		set_progress_timer(1);
	} else if (mode == 1) {
		set_progress_timer(0);
		received_bytes = 0;
	}
	errno = saved_errno;
}

// The copy asks after every 512-byte block, but only every 64th ask (32
// KiB), and the first after the start and after each of the timer's turns,
// reads the clock: a reading for each block was most of what the meter
// cost. Apart, so that an ask that is not due costs a few instructions.
void progress_meter(int mode)
{
	static unsigned asked;
	if (mode || ++asked % 64 == 0 || clock_due)
		meter(mode);
}

static void progress_alarm_handler(int)
{
	clock_due = 1;
	if (!meter_busy)
		meter(2);
}

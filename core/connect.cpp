// The connection to a host's addresses, raced: each attempt has a head
// start on the next, and the first to stand is kept.
#include "core/toolbox.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// How long an attempt has before the next one starts beside it.
constexpr int head_start_ms = 250;
// The attempts under way at once, at most: past that, the next one starts
// when one of them fails.
constexpr int most_under_way = 8;

int connect_any(const addrinfo *list, void (*setup)(int fd), bool *socket_failed)
{
	pollfd attempts[most_under_way];
	const addrinfo *addresses[most_under_way];
	int under_way = 0, won = -1;
	bool start_next = true;
	while (won < 0) {
		if (start_next && list && under_way < most_under_way) {
			// An attempt with none beside it and none to follow is a
			// blocking one, waited for as long as the kernel tries.
			bool racing = list->ai_next || under_way;
			int fd = socket(list->ai_family, SOCK_STREAM | (racing ? SOCK_NONBLOCK : 0), 0);
			*socket_failed = fd < 0;
			// One that fails at once has the next start at once.
			start_next = true;
			if (fd >= 0) {
				if (setup)
					setup(fd);
				if (connect(fd, list->ai_addr, list->ai_addrlen) == 0) {
					won = fd;
				} else if (errno == EINPROGRESS) {
					attempts[under_way] = {fd, POLLOUT, 0};
					addresses[under_way++] = list;
					start_next = false;
				} else {
					close(fd);
				}
			}
			list = list->ai_next;
			continue;
		}
		if (!under_way)
			return -1;
		// A head start that runs out starts the next attempt; with none
		// left to start, the wait is as long as the kernel tries.
		start_next = poll(attempts, under_way, list && under_way < most_under_way ? head_start_ms : -1) <= 0;
		for (int i = under_way; i-- > 0;) {
			if (!attempts[i].revents)
				continue;
			int fd = attempts[i].fd;
			const addrinfo *a = addresses[i];
			attempts[i] = attempts[--under_way];
			addresses[i] = addresses[under_way];
			// Connecting again tells how the attempt ended: 0 once it
			// stands, else the error it failed with.
			if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
				won = fd;
				break;
			}
			*socket_failed = false;
			close(fd);
			start_next = true;
		}
	}
	// The others are closed before anything is sent; the one kept blocks.
	while (under_way)
		close(attempts[--under_way].fd);
	int blocking = 0;
	ioctl(won, FIONBIO, &blocking);
	return won;
}

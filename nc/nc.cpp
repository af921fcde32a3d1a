// nc: connects to a TCP server and pipes stdin to it and its replies to
// stdout until the server ends the connection; input from a file or a
// pipe still goes out whole after that.
#include "core/toolbox.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern const char nc_usage[] =
	"nc [IP] [port]\n\n"
	"Netcat opens a pipe to IP:port\n";

// A descriptor that another program left non-blocking is waited for, never
// switched back: that program shares it.
static void wait_ready(int fd, short event)
{
	pollfd ready{fd, event, 0};
	poll(&ready, 1, -1);
}

static ssize_t write_all(int fd, const char *buf, size_t len)
{
	size_t done = 0;
	while (done < len) {
		ssize_t n = write(fd, buf + done, len - done);
		if (n < 0) {
			if (errno != EAGAIN)
				return -1;
			wait_ready(fd, POLLOUT);
			continue;
		}
		done += n;
	}
	return done;
}

static ssize_t read_retry(int fd, char *buf, size_t size)
{
	ssize_t n;
	do
		n = read(fd, buf, size);
	while (n < 0 && errno == EINTR);
	return n;
}

int nc_entry(int argc, char **argv)
{
	if (argc < 3 || argv[1][0] == '-')
		show_usage(nc_usage);
	unsigned port = parse_port(argv[2], argv[2] + strlen(argv[2]));
	if (!port)
		die_msg("port %s is not in 1..65535\n", argv[2]);

	const addrinfo *address = resolve_host(argv[1], port);
	if (!address)
		die_msg("cannot resolve %s\n", argv[1]);
	// The addresses race; the last attempt to fail is the one reported.
	bool socket_failed;
	int sock = connect_any(address, nullptr, &socket_failed);
	if (sock < 0)
		die_errno(socket_failed ? "socket" : "connect");

	// What stdin gave and the socket has yet to take waits in its block;
	// stdin is not read again before it has all gone out, and meanwhile
	// the socket is watched for room as well as for data, so that the
	// server's output keeps flowing to stdout while the server is slow to
	// take ours. Only the sends to the socket never wait: stdin and stdout,
	// shared with the shell, keep their mode.
	char block[8192], *unsent = block;
	ssize_t left = 0;
	char buf[8192];
	pollfd watched[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
	int input = 0;
	// The server has ended its side: the socket is no longer read.
	bool ended = false;
	for (;;) {
		// stdin is served first when both are ready. With stdin gone and
		// nothing left to send the socket is watched alone, and its
		// blocking read waits for it as well as poll would.
		if (watched[0].fd < 0 && !left)
			watched[1].revents = POLLIN;
		else if (poll(watched, 2, -1) < 0)
			die_errno("select");
		if (watched[0].revents) {
			watched[0].revents = 0;
			left = read_retry(0, unsent = block, sizeof block);
			if (left < 0) {
				// Taken by another reader of a shared stdin: the next
				// wait tells when there is more.
				if (errno != EAGAIN)
					die_errno("read");
				left = 0;
			} else if (left == 0) {
				// Nothing more can reach the server. A descriptor at end
				// of file stays ready, so stdin is no longer watched.
				shutdown(sock, SHUT_WR);
				if (ended)
					exit(0);
				input = -1;
			}
		}
		if (watched[1].revents & ~POLLOUT && !ended) {
			ssize_t n = read_retry(sock, buf, sizeof buf);
			if (n < 0)
				die_errno("read");
			if (n == 0) {
				// The server may still be reading: the rest of a file or
				// a pipe goes out whole. Nobody answers typing any more.
				if (input < 0 || isatty(0))
					exit(0);
				ended = true;
			} else if (write_all(1, buf, n) < 0) {
				die_errno("write");
			}
		}
		if (left) {
			// sendto without an address is send, which the applets do
			// not otherwise import. A connection that refuses our data
			// is an error to report, not a SIGPIPE.
			ssize_t n = sendto(sock, unsent, left, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0);
			if (n < 0 && errno != EAGAIN)
				die_errno("write");
			if (n > 0)
				unsent += n, left -= n;
		}
		watched[0].fd = left ? -1 : input;
		watched[1].fd = ended && !left ? -1 : sock;
		watched[1].events = (ended ? 0 : POLLIN) | (left ? POLLOUT : 0);
	}
}

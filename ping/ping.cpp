// ping: sends ICMP echo requests to one host once a second, prints a line
// for every reply, and the statistics when interrupted, when the counted
// replies are in, or 10 seconds after the last counted request.
#include "ping/ping.h"

#include "core/toolbox.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

extern const char ping_usage[] =
	"ping [OPTION]... host\n\n"
	"Send ICMP ECHO_REQUEST packets to network hosts.\n\n"
	"Options:\n"
	"\t-c COUNT\tSend only COUNT pings.\n"
	"\t-s SIZE\t\tSend SIZE data bytes in packets (default=56).\n"
	"\t-q\t\tQuiet mode, only displays output at start\n"
	"\t\t\tand when finished.\n";

int count_limit;
char target_name[64];
static int probe_socket = -1;

// The handlers only note that their signal came, and wake the receive
// loop through the pipe, which acts on it.
static volatile sig_atomic_t alarm_came, interrupt_came;
static int wake_pipe[2];
// The counted requests are out: the alarm now ends the final wait.
static bool last_sent;

// A SIGALRM counts only as the kernel sends it for our own alarm: once
// the process runs as the user, the user may signal it too, and that is
// no clock (nor can anyone but the kernel send SI_KERNEL). SIGINT counts
// from anyone.
static void note_signal(int signo, siginfo_t *info, void *)
{
	if (signo == SIGINT)
		interrupt_came = 1;
	else if (info->si_code == SI_KERNEL)
		alarm_came = 1;
	else
		return;
	int saved = errno;
	write(wake_pipe[1], "", 1);
	errno = saved;
}

void finish_probe()
{
	fprintf(stdout, "\n--- %s ping statistics ---\n%d packets transmitted, %d packets received, ",
		target_name, sent_count, reply_count);
	if (duplicate_count)
		fprintf(stdout, "%d duplicates, ", duplicate_count);
	if (sent_count)
		// In double, which holds the product exactly and truncates it
		// as integers would, where an int would overflow.
		fprintf(stdout, "%d%% packet loss\n", int(double(sent_count - reply_count) * 100 / sent_count));
	if (reply_count && data_size >= 8) {
		uint32_t average = rtt_sum / (unsigned(reply_count) + unsigned(duplicate_count));
		fprintf(stdout, "round-trip min/avg/max = %lu.%lu/%lu.%lu/%lu.%lu ms\n",
		       (unsigned long)(rtt_min / 10), (unsigned long)(rtt_min % 10),
		       (unsigned long)(average / 10), (unsigned long)(average % 10),
		       (unsigned long)(rtt_max / 10), (unsigned long)(rtt_max % 10));
	}
	exit(reply_count ? 0 : 1);
}

// Sends the next request, then arms the alarm for the one after it, or,
// once the counted requests are out, for the end of the final wait.
static void send_echo_request()
{
	int length = data_size + 8;
	unsigned char packet[length];
	build_echo_request(packet, length);
	ssize_t sent = sendto(probe_socket, packet, length, 0, &target.any, target_length);
	if (sent < 0)
		die_errno("sendto");
	if (sent != length)
		die_msg("ping wrote %d chars; %d expected\n", int(sent), length);
	last_sent = count_limit != 0 && sent_count >= count_limit;
	// alarm's timer, set as the progress meter sets it: one import fewer.
	// It goes on ticking until set again, so that a tick lost to another's
	// SIGALRM, pending when ours came, comes again a period later.
	itimerval next{};
	next.it_value.tv_sec = next.it_interval.tv_sec = last_sent ? 10 : 1;
	setitimer(ITIMER_REAL, &next, nullptr);
}

// The raw socket refused: for want of privilege, or for another reason.
[[noreturn]] static void refused(int error)
{
	errno = error;
	if (error == EPERM)
		die_msg("permission denied. (are you root?)\n");
	die_errno("creating a raw socket");
}

// The raw socket of the host's family, and the first line. Both sockets
// are opened while the privileges last, and the host is looked up after
// they are dropped; a kernel without IPv6 refuses the second socket, which
// matters only for an IPv6 host.
static void open_probe(const char *host)
{
	int socket4 = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (socket4 < 0)
		refused(errno);
	int socket6 = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6), error6 = errno;
	drop_privileges();

	const addrinfo *entry = resolve_host(host, 0);
	if (!entry)
		die_msg("unknown host %s\n", host);
	memcpy(&target, entry->ai_addr, entry->ai_addrlen);
	target_length = entry->ai_addrlen;
	char address[INET6_ADDRSTRLEN];
	int on = 1;
	if (target.any.sa_family == AF_INET6) {
		if (socket6 < 0)
			refused(error6);
		probe_socket = socket6;
		close(socket4);
		// The name as typed; the address without its zone.
		copy_bounded(target_name, host, sizeof target_name);
		inet_ntop(AF_INET6, &target.in6.sin6_addr, address, sizeof address);
		// Echo replies and the errors that may be about a request; the
		// hop limit of each, for the reply line.
		icmp6_filter filter;
		ICMP6_FILTER_SETBLOCKALL(&filter);
		static constexpr unsigned char passed[] = {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
							    ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB};
		for (unsigned type : passed)
			ICMP6_FILTER_SETPASS(type, &filter);
		setsockopt(probe_socket, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
		setsockopt(probe_socket, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
	} else {
		probe_socket = socket4;
		close(socket6);
		copy_bounded(target_name, entry->ai_canonname, sizeof target_name);
		inet_ntop(AF_INET, &target.in.sin_addr, address, sizeof address);
		setsockopt(probe_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
	}
	int receive_buffer = 49152;
	setsockopt(probe_socket, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);

	fprintf(stdout, "PING %s (%s): %d data bytes\n", target_name, address, data_size);
}

// One datagram from the socket, if it holds one, examined as its family's.
static void receive_reply(unsigned char *packet, size_t size)
{
	// The sender, and over IPv6 the hop limit the reply came with.
	union {
		sockaddr_in in;
		sockaddr_in6 in6;
	} from{};
	iovec data{packet, size};
	union {
		cmsghdr header;
		char space[CMSG_SPACE(sizeof(int))];
	} control;
	msghdr message{};  // musl's has padding between the fields
	message.msg_name = &from;
	message.msg_namelen = sizeof from;
	message.msg_iov = &data;
	message.msg_iovlen = 1;
	message.msg_control = &control;
	message.msg_controllen = sizeof control;
	ssize_t got = recvmsg(probe_socket, &message, MSG_DONTWAIT);
	if (got < 0) {
		if (errno != EAGAIN)
			warn_errno("recvmsg");
		return;
	}
	timeval now;
	gettimeofday(&now, nullptr);
	if (target.any.sa_family == AF_INET6) {
		// The hop limit: the one control message there is room for.
		int hop_limit = -1;
		const cmsghdr *c = CMSG_FIRSTHDR(&message);
		if (c && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
		    c->cmsg_len >= CMSG_LEN(sizeof hop_limit))
			memcpy(&hop_limit, CMSG_DATA(c), sizeof hop_limit);
		handle_reply6(packet, got, &from.in6, hop_limit, now.tv_sec, now.tv_usec);
	} else {
		handle_reply(packet, got, &from.in, now.tv_sec, now.tv_usec);
	}
}

[[noreturn]] static void probe_host(const char *host)
{
	open_probe(host);
	if (pipe2(wake_pipe, O_NONBLOCK) != 0)
		die_errno("pipe");
	catch_signal(SIGINT, note_signal);
	catch_signal(SIGALRM, note_signal);
	send_echo_request();

	unsigned char packet[data_size + receive_slack];
	pollfd ready[2] = {{wake_pipe[0], POLLIN, 0}, {probe_socket, POLLIN, 0}};
	for (;;) {
		// A signal that comes after this look at the flags leaves a byte
		// in the pipe, which ends the wait below at once.
		if (interrupt_came)
			finish_probe();
		if (alarm_came) {
			alarm_came = 0;
			if (last_sent)
				finish_probe();
			send_echo_request();
		}
		// Lines reach a pipe or a file as they come, not at the end.
		fflush(stdout);
		if (poll(ready, 2, -1) <= 0)
			continue;
		// Both are read without waiting; whichever has nothing says so.
		char drained[16];
		read(wake_pipe[0], drained, sizeof drained);
		receive_reply(packet, sizeof packet);
		if (count_limit > 0 && reply_count >= count_limit)
			finish_probe();
	}
}

// Whether the host word, the first of the n words that is no option nor
// an option's value, is an IPv6 address, as far as a word tells before it
// is looked up: no name holds a colon.
static bool ipv6_address_word(char **word, int n)
{
	for (; n > 0; n--, word++) {
		if (**word != '-')
			return strchr(*word, ':');
		char option = (*word)[1];
		if (option == 'c' || option == 's')
			n--, word++;
	}
	return false;
}

int ping_entry(int argc, char **argv)
{
	char **word = argv + 1;
	for (int n = argc - 1; n > 0; n--, word++) {
		if (**word != '-') {
			probe_id = getpid() & 0xFFFF;
			probe_host(*word);
		}
		// Only the option's second character counts; its value is the next word.
		char option = (*word)[1];
		if (option == 'q') {
			probe_flags |= 1;
			continue;
		}
		if ((option != 'c' && option != 's') || --n <= 0)
			show_usage(ping_usage);
		int value = to_int(*++word);
		if (option == 'c') {
			count_limit = value;
		} else {
			// The size is checked here, before the host is looked up: an
			// IPv6 address takes IPv6's largest, any other word IPv4's.
			int largest = ipv6_address_word(word + 1, n - 1) ? max_data_size6 : max_data_size;
			if (value < 0 || value > largest)
				die_msg("data size %s is not in 0..%d\n", *word, largest);
			data_size = value;
		}
	}
	show_usage(ping_usage);
}

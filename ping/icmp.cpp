// ICMP echo requests out, IPv4 datagrams in; over IPv6, ICMPv6 echo
// requests out and ICMPv6 messages in. Every datagram is someone else's
// bytes: nothing is read from it before its length is checked.
#include "ping/ping.h"

#include "core/toolbox.h"

#include <arpa/inet.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

int data_size = 56;
unsigned probe_flags;
unsigned probe_id;
int sent_count;
int reply_count;
int duplicate_count;
uint32_t rtt_min = 0xFFFFFFFF, rtt_max, rtt_sum;
unsigned char seen_sequences[128];
ProbeTarget target;
socklen_t target_length;

constexpr int icmp_header = 8;
constexpr int stamp_size = 8;
constexpr int ip6_header = 40;
constexpr unsigned echo6_request = 128, echo6_reply = 129;
// Destination Unreachable, Source Quench, Redirect, Time Exceeded and
// Parameter Problem: the errors, which quote the datagram they are about.
constexpr uint32_t error_types = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 11 | 1u << 12;

static unsigned get16(const unsigned char *p) { return p[0] << 8 | p[1]; }
static uint32_t get32(const unsigned char *p) { return uint32_t(get16(p)) << 16 | get16(p + 2); }

static void put16(unsigned char *p, unsigned v)
{
	p[0] = v >> 8;
	p[1] = v;
}

static void put32(unsigned char *p, uint32_t v)
{
	put16(p, v >> 16);
	put16(p + 2, v);
}

static unsigned char &window_byte(unsigned seq) { return seen_sequences[seq >> 3 & 0x7F]; }
static unsigned window_bit(unsigned seq) { return 1u << (seq & 7); }

// The 32-bit sum holds the words of any one datagram (65535 bytes) unfolded.
uint16_t icmp_checksum(const unsigned char *data, int length)
{
	uint32_t sum = 0;
	for (; length > 1; data += 2, length -= 2)
		sum += get16(data);
	if (length == 1)
		sum += data[0] << 8;
	sum = (sum >> 16) + (sum & 0xFFFF);
	sum += sum >> 16;
	return ~sum;
}

// Type n's name is the n-th of these; an empty one is a type without a name.
static constexpr char type_names[] =
	"Echo Reply\0\0\0Destination Unreachable\0Source Quench\0Redirect (change route)\0\0\0"
	"Echo Request\0\0\0Time Exceeded\0Parameter Problem\0Timestamp Request\0Timestamp Reply\0"
	"Information Request\0Information Reply\0Address Mask Request\0Address Mask Reply";

const char *describe_icmp_type(unsigned type)
{
	const char *name = type_names;
	if (type > 18)
		type = 1;  // one without a name
	while (type--)
		name += strlen(name) + 1;
	return *name ? name : "unknown ICMP type";
}

const char *describe_icmp6_type(unsigned type)
{
	// Destination Unreachable, Time Exceeded and Parameter Problem are
	// named as ICMP's errors of those names.
	static constexpr unsigned char as_icmp[] = {3, 0, 11, 12};
	return type == 2 ? "Packet Too Big" : describe_icmp_type(type - 1 < 4 ? as_icmp[type - 1] : 1);
}

// Counters stop at their largest value rather than overflow.
static void bump(int &counter)
{
	if (counter < INT_MAX)
		counter++;
}

void build_echo_request(unsigned char *buf, int length)
{
	unsigned seq = sent_count & 0xFFFF;
	window_byte(seq) &= ~window_bit(seq);
	// The filler goes out as zeros, never as whatever the buffer held.
	memset(buf, 0, length);
	bool ipv6 = target.any.sa_family == AF_INET6;
	buf[0] = ipv6 ? echo6_request : 8;
	put16(buf + 4, probe_id);
	put16(buf + 6, seq);
	bump(sent_count);
	if (length >= icmp_header + stamp_size) {
		timeval now;
		gettimeofday(&now, nullptr);
		put32(buf + 8, now.tv_sec);
		put32(buf + 12, now.tv_usec);
	}
	// ICMPv6's sum covers the addresses too: the kernel writes it.
	if (!ipv6)
		put16(buf + 2, icmp_checksum(buf, length));
}

uint32_t round_trip(uint32_t now_sec, uint32_t now_usec, uint32_t sent_sec, uint32_t sent_usec)
{
	uint32_t sec = now_sec - sent_sec;
	int32_t usec = int32_t(now_usec - sent_usec);
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	// A send time after now (a forged stamp, or the clock set back) is no
	// round trip of a wrapped 400,000 seconds.
	if (int32_t(sec) < 0)
		return 0;
	return sec * 10000 + uint32_t(usec / 100);
}

void print_reply_line(FILE *out, int bytes, const char *from, unsigned seq, int ttl, const uint32_t *rtt,
		      bool duplicate)
{
	fprintf(out, "%d bytes from %s: icmp_seq=%u ttl=%d", bytes, from, seq, ttl);
	if (rtt)
		fprintf(out, " time=%lu.%lu ms", (unsigned long)(*rtt / 10), (unsigned long)(*rtt % 10));
	fprintf(out, "%s\n", duplicate ? " (DUP!)" : "");
}

// An echo reply to this probe, its ICMP message of length bytes whole:
// timed, counted, shown.
static void take_reply(const unsigned char *icmp, int length, const char *from, int ttl, uint32_t now_sec,
		       uint32_t now_usec)
{
	// Requests of fewer than 8 data bytes carry no send time.
	bool timed = data_size >= stamp_size;
	if (timed && length < icmp_header + stamp_size)
		return;
	uint32_t rtt = 0;
	if (timed) {
		rtt = round_trip(now_sec, now_usec, get32(icmp + 8), get32(icmp + 12));
		rtt_sum += rtt;
		if (rtt < rtt_min)
			rtt_min = rtt;
		if (rtt > rtt_max)
			rtt_max = rtt;
	}

	unsigned seq = get16(icmp + 6);
	bool duplicate = window_byte(seq) & window_bit(seq);
	window_byte(seq) |= window_bit(seq);
	bump(duplicate ? duplicate_count : reply_count);
	if (probe_flags & 1)
		return;
	print_reply_line(stdout, length, from, seq, ttl, timed ? &rtt : nullptr, duplicate);
}

void handle_reply(const unsigned char *buf, int length, const sockaddr_in *from, uint32_t now_sec,
		  uint32_t now_usec)
{
	// An IP header is 20 to 60 bytes, as its length field says; the ICMP
	// header must follow it whole.
	if (length < 1)
		return;
	int ip_header = (buf[0] & 0x0F) * 4;
	if (ip_header < 20 || length < ip_header + icmp_header)
		return;
	const unsigned char *icmp = buf + ip_header;
	// The kernel hands the raw socket what it has not checked yet: a
	// damaged message is no message.
	if (icmp_checksum(icmp, length - ip_header))
		return;
	unsigned type = icmp[0];
	// The echo message that names the probe: this one, or, in an error,
	// the request it is about. An error quotes that request's IP header
	// (its length from its own field), then the request's first 8 bytes,
	// its ICMP header; it need not carry our data.
	const unsigned char *echo = icmp;
	int need = data_size + icmp_header;
	if (type < 32 && error_types >> type & 1) {
		echo += icmp_header;
		if (length < ip_header + icmp_header + 20)
			return;
		// It must be about a request to the probed host, not about one
		// of another ping of the same identifier.
		int quoted_header = (echo[0] & 0x0F) * 4;
		if (quoted_header < 20 || echo[9] != IPPROTO_ICMP ||
		    memcmp(echo + 16, &target.in.sin_addr, 4) != 0)
			return;
		echo += quoted_header;
		need = int(echo - buf) + icmp_header;
	}
	if (length < need || get16(echo + 4) != probe_id || (echo != icmp && echo[0] != 8))
		return;
	if (type != 0) {
		if (type != 8)
			warn_msg("Warning: Got ICMP %u (%s)\n", type, describe_icmp_type(type));
		return;
	}

	char text[INET_ADDRSTRLEN];
	take_reply(icmp, length - ip_header, inet_ntop(AF_INET, &from->sin_addr, text, sizeof text), buf[8], now_sec,
		   now_usec);
}

void handle_reply6(const unsigned char *buf, int length, const sockaddr_in6 *from, int hop_limit, uint32_t now_sec,
		   uint32_t now_usec)
{
	// The kernel has checked the sum; the socket's filter lets through
	// echo replies and the errors 1 to 4, but a filter is no guarantee.
	if (length < icmp_header)
		return;
	unsigned type = buf[0];
	if (type - 1 < 4) {
		// An error quotes the request's IPv6 header, then, where the
		// request went out in fragments, the first fragment's header,
		// then the request's ICMPv6 header. It must be about a request
		// to the probed host.
		int at = icmp_header + ip6_header;
		if (length < at)
			return;
		unsigned next = buf[icmp_header + 6];
		if (next == IPPROTO_FRAGMENT && length >= at + 8 && (get16(buf + at + 2) & 0xFFF8) == 0) {
			next = buf[at];
			at += 8;
		}
		if (next != IPPROTO_ICMPV6 || length < at + icmp_header || buf[at] != echo6_request ||
		    get16(buf + at + 4) != probe_id ||
		    memcmp(buf + icmp_header + 24, &target.in6.sin6_addr, sizeof target.in6.sin6_addr) != 0)
			return;
		warn_msg("Warning: Got ICMPv6 %u (%s)\n", type, describe_icmp6_type(type));
		return;
	}
	if (type != echo6_reply || length < data_size + icmp_header || get16(buf + 4) != probe_id)
		return;
	char text[INET6_ADDRSTRLEN];
	take_reply(buf, length, inet_ntop(AF_INET6, &from->sin6_addr, text, sizeof text), hop_limit, now_sec,
		   now_usec);
}

// The ping applet's probe state and its wire side: building echo requests
// and examining whatever the raw socket hands back.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Largest payload of one ICMP message in an IPv4 datagram: 65535 bytes less
// a 20-byte IP header and the 8-byte ICMP header.
constexpr int max_data_size = 65507;
// In an IPv6 packet, whose 65535 bytes of payload leave the header out:
// 65535 less the 8-byte ICMPv6 header (larger ones would be jumbograms).
constexpr int max_data_size6 = 65527;
// Room in the receive buffer beyond the data: the largest IP header (60),
// the ICMP header (8) and slack.
constexpr int receive_slack = 136;

extern int data_size;
extern unsigned probe_flags;  // 1: quiet
extern unsigned probe_id;
extern int sent_count;
extern int reply_count;
extern int duplicate_count;
extern uint32_t rtt_min, rtt_max, rtt_sum;  // in 0.1 ms
extern unsigned char seen_sequences[128];
// The probed host, as the resolver gave it, with its length: an IPv4 or an
// IPv6 address, as its family says. An error counts only when it quotes a
// request to it.
union ProbeTarget {
	sockaddr any;
	sockaddr_in in;
	sockaddr_in6 in6;
};
extern ProbeTarget target;
extern socklen_t target_length;

uint16_t icmp_checksum(const unsigned char *data, int length);
const char *describe_icmp_type(unsigned type);
// The names of the ICMPv6 errors 1 to 4.
const char *describe_icmp6_type(unsigned type);
// Fills buf (length = data_size + 8 bytes) with the next echo request:
// ICMPv6's when the host is an IPv6 one, whose checksum the kernel writes.
void build_echo_request(unsigned char *buf, int length);
// Round trip from the send time a reply echoes to now, in 0.1 ms; 0 when
// that time lies after now.
uint32_t round_trip(uint32_t now_sec, uint32_t now_usec, uint32_t sent_sec, uint32_t sent_usec);
// One reply line; rtt is null when the requests carry no send time.
void print_reply_line(FILE *out, int bytes, const char *from, unsigned seq, int ttl, const uint32_t *rtt,
		      bool duplicate);
// Examines one IPv4 datagram of length bytes, received at now.
void handle_reply(const unsigned char *buf, int length, const sockaddr_in *from, uint32_t now_sec,
		  uint32_t now_usec);
// Examines one ICMPv6 message of length bytes (the raw socket gives no IPv6
// header), its hop limit as received, at now.
void handle_reply6(const unsigned char *buf, int length, const sockaddr_in6 *from, int hop_limit, uint32_t now_sec,
		   uint32_t now_usec);

// The applet's side: what the statistics read.
extern int count_limit;
extern char target_name[64];
// Prints the statistics and exits: 0 when a reply arrived, else 1.
[[noreturn]] void finish_probe();

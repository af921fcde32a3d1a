// ping's examination of any datagram the raw socket hands over: it reads
// nothing outside the datagram, takes none whose ICMP checksum is wrong,
// counts at most one reply or duplicate for it, and only for an echo reply
// to this probe long enough to carry what the request carried; the
// round-trip figures stay ordered. It warns only of an error (types 3, 4,
// 5, 11, 12) that quotes, whole, an echo request with this probe's
// identifier to the probed host, or of another type but 0 and 8 whose
// identifier is this probe's; an error never counts. Over IPv6 (ICMPv6
// messages, no IP header) it counts only echo replies (129) to this probe
// long enough, and warns only of an error 1 to 4 quoting, whole, an echo
// request (128) with this probe's identifier to the probed host, behind
// the quoted IPv6 header and, for a first fragment, its fragment header.
#include "ping/ping.h"

#include <stdlib.h>
#include <string.h>

static unsigned get16(const unsigned char *p) { return p[0] << 8 | p[1]; }

// Whether the datagram's ICMP message, after an IP header whole, sums right.
static bool sums_right(const unsigned char *d, size_t size)
{
	size_t hl = size ? (d[0] & 15) * 4 : 0;
	return hl >= 20 && size >= hl + 8 && icmp_checksum(d + hl, static_cast<int>(size - hl)) == 0;
}

// Whether handle_reply should warn of the datagram.
static bool deserves_warning(const unsigned char *d, size_t size)
{
	if (!sums_right(d, size))
		return false;
	size_t hl = (d[0] & 15) * 4;
	if (hl < 20 || size < hl + 8)
		return false;
	unsigned type = d[hl];
	if (type == 3 || type == 4 || type == 5 || type == 11 || type == 12) {
		size_t q = hl + 8;
		if (size < q + 20)
			return false;
		size_t qhl = (d[q] & 15) * 4;
		return qhl >= 20 && size >= q + qhl + 8 && d[q + 9] == 1 && d[q + qhl] == 8 &&
		       get16(d + q + qhl + 4) == probe_id && memcmp(d + q + 16, &target.in.sin_addr, 4) == 0;
	}
	return type != 0 && type != 8 && size >= static_cast<size_t>(data_size) + 8 && get16(d + hl + 4) == probe_id;
}

// Whether handle_reply6 should warn of the message.
static bool deserves_warning6(const unsigned char *d, size_t size)
{
	if (size < 8 + 40 || d[0] < 1 || d[0] > 4)
		return false;
	size_t at = 8 + 40;
	unsigned next = d[8 + 6];
	if (next == 44 && size >= at + 8 && (get16(d + at + 2) & 0xFFF8) == 0) {
		next = d[at];
		at += 8;
	}
	return next == 58 && size >= at + 8 && d[at] == 128 && get16(d + at + 4) == probe_id &&
	       memcmp(d + 8 + 24, &target.in6.sin6_addr, 16) == 0;
}

// The same for ICMPv6: the message as it comes.
static void examine6(const uint8_t *data, size_t size, FILE *warned)
{
	unsigned char *message = static_cast<unsigned char *>(malloc(size ? size : 1));
	memcpy(message, data, size);
	sockaddr_in6 from{};
	from.sin6_family = AF_INET6;
	int replies = reply_count, duplicates = duplicate_count;
	rewind(warned);
	handle_reply6(message, static_cast<int>(size), &from, 64, 1000, 500000);
	fflush(warned);
	if ((ftell(warned) > 0) != deserves_warning6(message, size))
		abort();
	int counted = reply_count - replies + duplicate_count - duplicates;
	if (counted < 0 || counted > 1)
		abort();
	if (counted && (size < static_cast<size_t>(data_size) + 8 || size < (data_size >= 8 ? 16u : 8u) ||
			message[0] != 129 || get16(message + 4) != probe_id))
		abort();
	if (counted && data_size >= 8 && rtt_min > rtt_max)
		abort();
	free(message);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *nowhere = fopen("/dev/null", "w");
	static char *warnings;
	static size_t warnings_size;
	static FILE *warned = open_memstream(&warnings, &warnings_size);
	stdout = nowhere;
	stderr = warned;
	if (size < 3 || size > 70000)
		return -1;
	// The first bytes choose the data size, whether the run is quiet,
	// whether the ICMP checksum is left as it comes or made right, and
	// whether the host is an IPv6 one.
	data_size = (data[0] | data[1] << 8) % 200;
	probe_flags = data[2] & 1;
	const bool summed = !(data[2] & 2);
	const bool ipv6 = data[2] & 4;
	probe_id = 0x4242;
	sent_count = 1000;
	data += 3, size -= 3;
	target = {};
	if (ipv6) {
		target.in6.sin6_family = AF_INET6;
		target.in6.sin6_addr.s6_addr[0] = 0x20;
		target.in6.sin6_addr.s6_addr[15] = 7;
	} else {
		target.in.sin_family = AF_INET;
	}

	unsigned char request[208];
	build_echo_request(request, data_size + 8);
	if (request[0] != (ipv6 ? 128 : 8))
		abort();
	if (ipv6) {
		examine6(data, size, warned);
		return 0;
	}

	unsigned char *datagram = static_cast<unsigned char *>(malloc(size ? size : 1));
	memcpy(datagram, data, size);
	size_t hl = size ? (datagram[0] & 15) * 4 : 0;
	if (summed && hl >= 20 && size >= hl + 8) {
		datagram[hl + 2] = datagram[hl + 3] = 0;
		unsigned sum = icmp_checksum(datagram + hl, static_cast<int>(size - hl));
		datagram[hl + 2] = sum >> 8;
		datagram[hl + 3] = sum;
	}
	sockaddr_in from{};
	from.sin_family = AF_INET;
	int replies = reply_count, duplicates = duplicate_count;
	rewind(warned);
	handle_reply(datagram, static_cast<int>(size), &from, 1000, 500000);
	fflush(warned);
	if ((ftell(warned) > 0) != deserves_warning(datagram, size))
		abort();
	int counted = reply_count - replies + duplicate_count - duplicates;
	if (counted < 0 || counted > 1)
		abort();
	if (counted) {
		size_t need = hl + 8 + (data_size >= 8 ? 8 : 0);
		if (!sums_right(datagram, size) || size < need || size < static_cast<size_t>(data_size) + 8 || datagram[hl] != 0 ||
		    memcmp(datagram + hl + 4, request + 4, 2) != 0)
			abort();
		if (data_size >= 8 && rtt_min > rtt_max)
			abort();
	}
	free(datagram);
	return 0;
}

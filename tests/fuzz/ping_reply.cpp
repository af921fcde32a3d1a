// ping's examination of any datagram the raw socket hands over: it reads
// nothing outside the datagram, counts at most one reply or duplicate for
// it, and only for an echo reply to this probe long enough to carry what
// the request carried; the round-trip figures stay ordered.
#include "ping/ping.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *nowhere = fopen("/dev/null", "w");
	stdout = stderr = nowhere;
	if (size < 3 || size > 70000)
		return -1;
	// The first bytes choose the data size and whether the run is quiet.
	data_size = (data[0] | data[1] << 8) % 200;
	probe_flags = data[2] & 1;
	probe_id = 0x4242;
	sent_count = 1000;
	data += 3, size -= 3;

	unsigned char request[208];
	build_echo_request(request, data_size + 8);

	unsigned char *datagram = static_cast<unsigned char *>(malloc(size ? size : 1));
	memcpy(datagram, data, size);
	sockaddr_in from{};
	from.sin_family = AF_INET;
	int replies = reply_count, duplicates = duplicate_count;
	handle_reply(datagram, static_cast<int>(size), &from, 1000, 500000);
	int counted = reply_count - replies + duplicate_count - duplicates;
	if (counted < 0 || counted > 1)
		abort();
	if (counted) {
		int hl = (datagram[0] & 15) * 4;
		size_t need = hl + 8 + (data_size >= 8 ? 8 : 0);
		if (hl < 20 || size < need || size < static_cast<size_t>(data_size) + 8 || datagram[hl] != 0 ||
		    memcmp(datagram + hl + 4, request + 4, 2) != 0)
			abort();
		if (data_size >= 8 && rtt_min > rtt_max)
			abort();
	}
	free(datagram);
	return 0;
}

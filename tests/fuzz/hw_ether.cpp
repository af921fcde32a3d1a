// parse_hw_ether over any text: what it takes starts with a hex digit (and
// may have anything after the sixth group), gives six bytes with the rest of
// the address zero, and the same bytes again when written back as
// "xx:xx:xx:xx:xx:xx".
#include "ifconfig/ifconfig.h"

#include <net/if_arp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char text[129];
	if (size >= sizeof text || memchr(data, '\0', size))
		return -1;
	memcpy(text, data, size);
	text[size] = '\0';
	sockaddr hw;
	memset(&hw, 0xa5, sizeof hw);
	if (parse_hw_ether(text, &hw) != 0)
		return 0;
	if (!strchr("0123456789abcdefABCDEF", text[0]) || hw.sa_family != ARPHRD_ETHER)
		abort();
	for (int i = 6; i < 14; i++)
		if (hw.sa_data[i])
			abort();
	const unsigned char *b = reinterpret_cast<const unsigned char *>(hw.sa_data);
	char again[18];
	snprintf(again, sizeof again, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
	sockaddr back;
	if (parse_hw_ether(again, &back) != 0 || memcmp(back.sa_data, hw.sa_data, 14) != 0)
		abort();
	return 0;
}

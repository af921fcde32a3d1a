// parse_inet_or_default over any text: "default" alone gives 1 and 0.0.0.0,
// what inet_aton takes gives 0 and its address, the rest -1; the family is
// always AF_INET, the port 0, and sin_zero is left as the caller set it.
#include "core/toolbox.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char text[129];
	if (size >= sizeof text)
		return -1;
	memcpy(text, data, size);
	text[size] = '\0';

	sockaddr_in addr;
	memset(&addr, 0xa5, sizeof addr);
	int got = parse_inet_or_default(text, &addr);

	if (addr.sin_family != AF_INET || addr.sin_port != 0)
		abort();
	for (unsigned char b : addr.sin_zero)
		if (b != 0xa5)
			abort();
	in_addr want;
	if (strcmp(text, "default") == 0) {
		if (got != 1 || addr.sin_addr.s_addr != INADDR_ANY)
			abort();
	} else if (inet_aton(text, &want)) {
		if (got != 0 || addr.sin_addr.s_addr != want.s_addr)
			abort();
	} else if (got != -1) {
		abort();
	}
	return 0;
}

// wget's URLs (and proxies, which take the same form): an http URL is cut
// into host, port and path without losing or moving a byte, its fragment
// dropped, the host holds neither ':' nor '/' nor '#', and anything else
// (another scheme, a port that is no number from 1 to 65535) is refused.
// The output name taken from the path is one piece of it, cut to its
// buffer.
#include "wget/wget.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096 || memchr(data, '\0', size))
		return -1;
	char original[4097], url[4097];
	memcpy(original, data, size);
	original[size] = '\0';
	memcpy(url, original, size + 1);

	char *host, *path;
	int port;
	bool ok = parse_http_url(url, &host, &port, &path);
	// The host and port end at the first '/' or '#'; the fragment, from
	// the first '#' on, is no part of anything. A port is 1 to 65535 in
	// digits.
	const char *authority = original + 7;
	size_t authority_len = strcspn(authority, "/#");
	const char *colon = static_cast<const char *>(memchr(authority, ':', authority_len));
	long port_n = 80;
	bool port_ok = true;
	if (colon) {
		port_n = 0;
		for (const char *d = colon + 1; d < authority + authority_len && port_ok; d++)
			port_ok = *d >= '0' && *d <= '9' && (port_n = port_n * 10 + *d - '0') <= 65535;
		port_ok = port_ok && port_n > 0;
	}
	if (ok != (strncmp(original, "http://", 7) == 0 && port_ok))
		abort();
	if (!ok)
		return 0;

	size_t host_len = colon ? colon - authority : authority_len;
	if (host != url + 7 || strlen(host) != host_len || strncmp(host, authority, host_len) != 0 ||
	    strpbrk(host, ":/#") || port != port_n)
		abort();
	const char *path_start = authority + authority_len + (authority[authority_len] == '/');
	size_t path_len = authority[authority_len] == '/' ? strcspn(path_start, "#") : 0;
	if (strlen(path) != path_len || strncmp(path, path_start, path_len) != 0)
		abort();

	char buf[256];
	const char *name = file_name_from_path(path, buf, sizeof buf);
	size_t n = strlen(name);
	if (name == buf ? n >= sizeof buf : (name < path || name + n != path + strlen(path)))
		abort();
	if (n && strstr(path, name) == nullptr && name != buf)
		abort();
	return 0;
}

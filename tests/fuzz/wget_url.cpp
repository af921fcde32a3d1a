// wget's URLs (and proxies, which take the same form): an http URL is cut
// into host, port and path without losing or moving a byte, the host holds
// neither ':' nor '/', and anything else is refused. The output name taken
// from the path is one piece of it, cut to its buffer.
#include "wget/wget.h"

#include <limits.h>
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
	if (ok != (strncmp(original, "http://", 7) == 0))
		abort();
	if (!ok)
		return 0;

	const char *after_host = original + 7 + strlen(host);
	if (host != url + 7 || strncmp(host, original + 7, strlen(host)) != 0 || strpbrk(host, ":/"))
		abort();
	const char *slash = strchr(original + 7, '/');
	if (*after_host == ':') {
		// As atoi reads it where long is int wide: held to int's range.
		long long n = strtoll(after_host + 1, nullptr, 10);
		if (port != (n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : n))
			abort();
	} else if (*after_host != '/' && *after_host != '\0') {
		abort();
	} else if (port != 80) {
		abort();
	}
	if (slash ? strcmp(path, slash + 1) != 0 : *path != '\0')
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

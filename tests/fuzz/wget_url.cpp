// wget's URLs (and proxies, which take the same form): an http URL is read
// into host, port and path without losing or moving a byte of the path,
// its fragment dropped, within room no larger than the URL, which is never
// changed; the host holds neither ':' nor '/' nor '#', or is an IPv6
// address in its brackets, its zone (after "%25", or a '%' alone: letters,
// digits and "-._~") given after a single '%'; anything else (another
// scheme, a port that is no number from 1 to 65535, brackets round
// anything but an IPv6 address) is refused. The output name taken from
// the path is one piece of it, cut to its buffer.
#include "wget/wget.h"

#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The expected host of a bracketed authority from '[' up to its ']' at
// close, written into host; false when it is no IPv6 address.
static bool expected_ipv6(const char *open, const char *close, char *host)
{
	const char *percent = static_cast<const char *>(memchr(open, '%', close - open));
	const char *address_end = percent ? percent : close;
	char text[64];
	in6_addr address;
	if (address_end - open - 1 >= static_cast<long>(sizeof text))
		return false;
	memcpy(text, open + 1, address_end - open - 1);
	text[address_end - open - 1] = '\0';
	if (inet_pton(AF_INET6, text, &address) != 1)
		return false;
	size_t n = address_end - open;
	memcpy(host, open, n);
	if (percent) {
		const char *zone = percent + 1;
		if (close - zone > 2 && zone[0] == '2' && zone[1] == '5')
			zone += 2;
		if (zone == close)
			return false;
		host[n++] = '%';
		for (const char *z = zone; z < close; z++) {
			if (!(*z >= 'a' && *z <= 'z') && !(*z >= 'A' && *z <= 'Z') && !(*z >= '0' && *z <= '9') &&
			    !strchr("-._~", *z))
				return false;
			host[n++] = *z;
		}
	}
	host[n++] = ']';
	host[n] = '\0';
	return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096 || memchr(data, '\0', size))
		return -1;
	char original[4097], url[4097];
	memcpy(original, data, size);
	original[size] = '\0';
	memcpy(url, original, size + 1);

	// The parts' room, no larger than the URL: the sanitizers see past it.
	char *text = static_cast<char *>(malloc(size + 1));
	HttpUrl parts;
	bool ok = parse_http_url(url, &parts, text);
	// The URL is read, never changed.
	if (strcmp(url, original) != 0)
		abort();
	// The host and port end at the first '/' or '#' (after the ']' of a
	// bracketed host); the fragment, from the first '#' on, is no part of
	// anything. A port is 1 to 65535 in digits.
	bool scheme_ok = strncmp(original, "http://", 7) == 0;
	if (!scheme_ok) {
		if (ok)
			abort();
		free(text);
		return 0;
	}
	const char *authority = original + 7, *after_host = authority;
	char expected_host[4097];
	bool host_ok = true;
	if (*authority == '[') {
		const char *close = strchr(authority, ']');
		host_ok = close && expected_ipv6(authority, close, expected_host) && strchr(":/#", close[1]);
		after_host = host_ok ? close + 1 : authority;
	}
	size_t authority_len = strcspn(after_host, "/#") + (after_host - authority);
	const char *colon = static_cast<const char *>(memchr(after_host, ':', authority + authority_len - after_host));
	long port_n = 80;
	bool port_ok = true;
	if (colon) {
		port_n = 0;
		for (const char *d = colon + 1; d < authority + authority_len && port_ok; d++)
			port_ok = *d >= '0' && *d <= '9' && (port_n = port_n * 10 + *d - '0') <= 65535;
		port_ok = port_ok && port_n > 0;
	}
	if (ok != (host_ok && port_ok))
		abort();
	if (!ok) {
		free(text);
		return 0;
	}

	if (*authority != '[') {
		size_t host_len = colon ? colon - authority : authority_len;
		memcpy(expected_host, authority, host_len);
		expected_host[host_len] = '\0';
		if (strpbrk(expected_host, ":/#"))
			abort();
	}
	// The host as messages show it; the name or address alone, then the
	// zone after its '%'.
	char shown[4100];
	snprintf(shown, sizeof shown, "%s%s%s", parts.bracketed ? "[" : "", parts.host, parts.bracketed ? "]" : "");
	if (strcmp(shown, expected_host) != 0 || parts.bracketed != (*authority == '[') ||
	    static_cast<long>(parts.port) != port_n || strcmp(parts.scheme, "http") != 0)
		abort();
	const char *zone_mark = parts.bracketed ? strchr(parts.host, '%') : nullptr;
	if (static_cast<size_t>(parts.host_length) != (zone_mark ? zone_mark - parts.host : strlen(parts.host)) ||
	    (zone_mark ? parts.zone != zone_mark + 1 : parts.zone != nullptr))
		abort();
	const char *path_start = authority + authority_len + (authority[authority_len] == '/');
	size_t path_len = authority[authority_len] == '/' ? strcspn(path_start, "#") : 0;
	if (strlen(parts.path) != path_len || strncmp(parts.path, path_start, path_len) != 0)
		abort();

	char buf[256];
	const char *path = parts.path;
	const char *name = file_name_from_path(path, buf, sizeof buf);
	size_t n = strlen(name);
	if (name == buf ? n >= sizeof buf : (name < path || name + n != path + strlen(path)))
		abort();
	if (n && strstr(path, name) == nullptr && name != buf)
		abort();
	free(text);
	return 0;
}

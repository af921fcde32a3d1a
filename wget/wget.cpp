// wget: fetches one file over HTTP/1.1, optionally through the proxy named
// by http_proxy, continues an interrupted download with a byte range, and
// shows a progress line on stderr.
#include "wget/wget.h"

#include "core/toolbox.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern const char wget_usage[] =
	"wget [-c] [-O file] url\n\n"
	"wget retrieves files via HTTP\n\n"
	"Options:\n"
	"\t-c\tcontinue retrieval of aborted transfers\n"
	"\t-O\tsave to filename ('-' for stdout)\n";

// Stream buffers: the body moves in 512-byte blocks between them.
static char server_buffer[65536], output_buffer[65536];

static FILE *output;
static const char *output_name;  // null for stdout
static bool continued;           // a Range header is (to be) sent
static bool created;             // the output file is this run's own
static bool replacing;           // the whole file comes over the part that was kept

// Written in an http URL's zone: the letters, digits and "-._~" alone.
static bool unreserved(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~", c);
}

// The bytes from from up to end into out; gives the place after them.
static char *copy_span(char *out, const char *from, const char *end)
{
	while (from < end)
		*out++ = *from++;
	return out;
}

bool parse_http_url(const char *url, HttpUrl *parts, char *text)
{
	for (const char *scheme = "http://"; *scheme; scheme++, url++)
		if (*url != *scheme)
			return false;
	*parts = {"http", text, 0, nullptr, 80, nullptr, *url == '['};
	const char *after = url;
	if (parts->bracketed) {
		// The address, then the zone after its '%', up to the ']'.
		after = strchr(url, ']');
		if (!after || (after[1] && !strchr(":/#", after[1])))
			return false;
		const char *end = ++url;
		while (end < after && *end != '%')
			end++;
		in6_addr address;
		if (!read_ipv6(url, end, &address))
			return false;
		text = copy_span(text, url, end);
		if (end < after) {
			// After "%25", the '%' as a URL writes it, or a '%' alone.
			const char *zone = end + (end[1] == '2' && end[2] == '5' && end + 3 < after ? 3 : 1);
			if (zone == after)
				return false;
			*text++ = '%';
			parts->zone = text;
			for (; zone < after; zone++) {
				if (!unreserved(*zone))
					return false;
				*text++ = *zone;
			}
		}
		after++;
	}
	// The port, after the first ':' before the path or the fragment.
	const char *colon = nullptr, *slash = after;
	while (*slash && *slash != '/' && *slash != '#')
		if (*slash++ == ':' && !colon)
			colon = slash - 1;
	if (colon && !(parts->port = parse_port(colon + 1, slash)))
		return false;
	if (!parts->bracketed)
		text = copy_span(text, url, colon ? colon : slash);
	parts->host_length = static_cast<int>((parts->zone ? parts->zone - 1 : text) - parts->host);
	*text++ = '\0';
	parts->path = text;
	if (*slash == '/')
		while (*++slash && *slash != '#')
			*text++ = *slash;
	*text = '\0';
	return true;
}

int http_status(const char *line)
{
	while (*line && !is_space(*line))
		line++;
	// Held to an int's range: a wider number never wraps into one accepted.
	return to_int(line);
}

bool read_line(char *buf, int size, FILE *in)
{
	// fgets stores a zero byte in the last place only when the line fills
	// the buffer; the rest of such a line, if its '\n' did not fit, is
	// dropped. Zero bytes inside the line do not confuse this.
	buf[size - 1] = '\n';
	if (!fgets(buf, size, in))
		return false;
	char rest[64];
	for (char *p = buf; !p[size - 1] && p[size - 2] != '\n'; p = rest, size = sizeof rest) {
		rest[sizeof rest - 1] = '\n';
		if (!fgets(rest, sizeof rest, in))
			break;
	}
	return true;
}

char *read_header_line(char *buf, int size, FILE *in)
{
	if (!read_line(buf, size, in))
		return nullptr;
	char *p = buf;
	while (*p == '\r')
		p++;
	if (*p == '\n')
		return nullptr;
	for (p = buf; (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
		      (*p >= 'A' && *p <= 'Z'); p++)
		*p |= *p >= 'A' && *p <= 'Z' ? 0x20 : 0;
	if (*p != ':')
		return buf;
	*p++ = '\0';
	while (*p == ' ' || *p == '\t')
		p++;
	char *end = p;
	while (*end && *end != '\r' && *end != '\n')
		end++;
	*end = '\0';
	return p;
}

const char *file_name_from_path(const char *path, char *buf, size_t size)
{
	size_t len = strlen(path);
	size_t end = len;
	while (end > 1 && path[end - 1] == '/')
		end--;
	size_t start = end;
	while (start > 0 && path[start - 1] != '/')
		start--;
	if (start == end)  // nothing after the last '/': the whole path
		start = 0;
	if (end == len)
		return path + start;
	size_t n = 0;
	while (start + n < end && n < size - 1)
		buf[n] = path[start + n], n++;
	buf[n] = '\0';
	return buf;
}

// A peer that is gone (a cut link, a machine switched off) ends the run
// within two minutes: after a minute without data, six probes ten seconds
// apart, and the read fails. A server that is alive but sends nothing
// answers them, and is waited for. The same two minutes hold for a
// request that nothing acknowledges.
static void keep_alive(int fd)
{
	static constexpr int keepalive[][3] = {
		{SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPIDLE, 60},
		{IPPROTO_TCP, TCP_KEEPINTVL, 10}, {IPPROTO_TCP, TCP_KEEPCNT, 6},
		{IPPROTO_TCP, TCP_USER_TIMEOUT, 120000}};
	for (const auto &[level, option, value] : keepalive)
		setsockopt(fd, level, option, &value, sizeof value);
}

// The brackets round an IPv6 address, as the URL and the messages show it.
static const char *opening(const HttpUrl &url)
{
	return url.bracketed ? "[" : "";
}

static const char *closing(const HttpUrl &url)
{
	return url.bracketed ? "]" : "";
}

// The host's addresses race; the last attempt to fail is the one
// reported.
static FILE *open_http_connection(const HttpUrl &at)
{
	const addrinfo *list = resolve_host(at.host, at.port);
	if (!list)
		die_msg("cannot resolve %s%s%s\n", opening(at), at.host, closing(at));
	bool socket_failed;
	int fd = connect_any(list, keep_alive, &socket_failed);
	if (fd < 0 && socket_failed)
		die_errno("socket()");
	if (fd < 0)
		die_errno("connect(%s%s%s)", opening(at), at.host, closing(at));
	FILE *f = fdopen(fd, "r+");
	if (!f)
		die_errno("fdopen()");
	setvbuf(f, server_buffer, _IOFBF, sizeof server_buffer);
	return f;
}

// Before a failure exit: a file this run created is removed, and nothing
// else.
static void discard_partial_output()
{
	if (!created)
		return;
	fclose(output);
	unlink(output_name);
}

static const char *output_shown()
{
	return output_name ? output_name : "-";
}

[[noreturn]] static void write_failed()
{
	die_errno("write(%s)", output_shown());
}

// Server text as it may go to a terminal: each control character, but for
// the line end that closes the text, and each byte from 0x80 up (a console
// takes 0x9b as the start of a command) as a backslash and three octal
// digits.
static const char *printable(const char *text)
{
	static char shown[4 * 512];
	char *out = shown;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && out < shown + sizeof shown - 4; p++) {
		unsigned c = *p;
		bool line_end = (c == '\n' && !p[1]) || (c == '\r' && p[1] == '\n' && !p[2]);
		if ((c < ' ' || c >= 0x7f) && !line_end) {
			*out++ = '\\';
			*out++ = static_cast<char>('0' + (c >> 6));
			*out++ = static_cast<char>('0' + ((c >> 3) & 7));
			c = '0' + (c & 7);
		}
		*out++ = static_cast<char>(c);
	}
	*out = '\0';
	return shown;
}

// The decimal digits at *text as a number, *text moved past them; -1 when
// there is no digit or the number does not fit 63 bits.
static long long decimal(const char **text)
{
	const char *p = *text;
	long long n = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, *p - '0', &n))
			return -1;
	if (p == *text)
		return -1;
	*text = p;
	return n;
}

// A decimal number and nothing after it but blanks; -1 for anything else.
static long long plain_number(const char *text)
{
	long long n = decimal(&text);
	while (*text == ' ' || *text == '\t')
		text++;
	return *text ? -1 : n;
}

[[noreturn]] static void refuse(int status, const char *line)
{
	discard_partial_output();
	die_msg("server returned error %d: %s", status, printable(line));
}

// A failure that shows what the server sent: format holds one %s for it.
[[noreturn]] static void server_fault(const char *format, const char *text)
{
	discard_partial_output();
	die_msg(format, printable(text));
}

// A header line that wget cannot read: shown as it came, its name in lower
// case.
[[noreturn]] static void bad_header(char *buf)
{
	buf[strlen(buf)] = ':';
	server_fault("bad header line: %s\n", buf);
}

// A signal that stops the copy: the read it cuts short fails, the loop
// ends, what was received is written out, and the signal then ends the
// program. A second one ends it at once.
static volatile sig_atomic_t stop_signal;

static void note_stop_signal(int signo)
{
	stop_signal = signo;
}

[[noreturn]] static void usage()
{
	show_usage(wget_usage);
}

// The output file: opened once the connection stands. A file that holds
// data is continued, with or without -c, from its end; a file that does
// not exist yet is created. Where the user
// named the file (named), it is taken as it is: a device, a link, another
// user's file. The name taken from the URL may be in a folder that others
// write: there only a regular file of ours with no other link is used, a
// symbolic link is not followed, and nothing is waited for (a FIFO fails
// at once). Gives the first byte to ask for.
static long long open_output(bool named)
{
	output = stdout;
	if (output_name) {
		int flags = O_WRONLY | O_CREAT | (named ? 0 : O_NOFOLLOW | O_NONBLOCK);
		int fd = open(output_name, flags | O_EXCL, 0666);
		created = fd >= 0;
		if (!created && errno == EEXIST)
			fd = open(output_name, flags, 0666);
		if (fd < 0 && (named || errno != ENXIO))  // ENXIO: a FIFO that no one reads
			die_errno("fopen(%s)", output_name);
		if (!named) {
			struct stat st;
			const char *why = fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ? "is not a regular file"
					  : st.st_uid != geteuid()                                ? "belongs to another user"
					  : st.st_nlink != 1 ? "has another link" : nullptr;
			if (why)
				die_msg("%s %s: left alone\n", output_name, why);
		}
		if (!(output = fdopen(fd, "w")))
			die_errno("fopen(%s)", output_name);
	}
	setvbuf(output, output_buffer, _IOFBF, sizeof output_buffer);
	long long range_start = 0;
	if (output_name || continued) {
		struct stat st;
		if (fstat(fileno(output), &st) != 0)
			die_errno("fstat()");
		range_start = st.st_size;
		continued = range_start > 0;
		if (continued && output_name && fseeko(output, range_start, SEEK_SET) != 0)
			die_errno("fopen(%s)", output_name);
	}
	return range_start;
}

// The request. The authority: the host, without the zone, which is this
// machine's own, and the port unless it is 80. A proxy is asked for the
// whole URL, a server for the path alone.
static void send_request(FILE *server, bool proxy, const HttpUrl &url, long long range_start)
{
	char port_text[16] = "";
	if (url.port != 80)
		snprintf(port_text, sizeof port_text, ":%u", url.port);
	const char *open = opening(url), *close = closing(url);
	if (proxy)
		fprintf(server, "GET %s://%s%.*s%s%s/", url.scheme, open, url.host_length, url.host, close, port_text);
	else
		fprintf(server, "GET /");
	fprintf(server, "%s HTTP/1.1\r\nHost: %s%.*s%s%s\r\nUser-Agent: Wget\r\n", url.path, open, url.host_length,
		url.host, close, port_text);
	if (continued)
		fprintf(server, "Range: bytes=%lld-\r\n", range_start);
	fprintf(server, "Connection: close\r\n\r\n");
	fflush(server);
}

// The answer's head: the status line and the headers, checked against the
// range asked for. Gives the body's length, -1 when none was announced;
// ends the run when the answer is refused, or when it says that the file
// is complete.
static long long read_answer_head(FILE *server, long long range_start, bool quiet)
{
	// line: the status line, kept for its message; buf: the headers.
	char line[512], buf[512];
	if (!read_line(line, sizeof line, server)) {
		discard_partial_output();
		die_msg("no response from server\n");
	}
	int status = http_status(line);
	// 206 and 416 answer a range: the headers tell whether they fit ours.
	// A line without a number passes only where no range was asked for.
	if (status != 200 && !(continued ? status == 206 || status == 416 : status == 0))
		refuse(status, line);

	long long length = -1, range_length = 0;
	bool complete = false;
	while (char *value = read_header_line(buf, sizeof buf, server)) {
		if (value == buf)
			server_fault("bad header line: %s\n", buf);
		// A line of a header read here that did not fit the buffer is bad;
		// any other is skipped whole. read_line leaves a zero byte in the
		// last place only when the line filled the buffer, and the value
		// reaches the place before it only when no line end fitted.
		int header = word_index("content-length\0transfer-encoding\0content-range\0", buf);
		bool cut = !buf[sizeof buf - 1] && buf[sizeof buf - 2] && buf[sizeof buf - 2] != '\n';
		if ((header < 3 && cut) || (header == 0 && (length = total_size = plain_number(value)) < 0))
			bad_header(buf);
		if (header == 1 && status != 416) {  // no body is read for a 416
			server_fault("server wants to do %s transfer encoding\n", value);
		} else if (header == 2 && status == 206) {
			// "bytes FIRST-LAST/SIZE": it must start where the file ends
			// and end before its size, which may be unknown ('*'). Some
			// servers answer a range from the file's very end with an
			// empty one, "bytes N-(N-1)/N": the file is complete.
			const char *p = value;
			long long last = -1, size = -1;
			if (strncmp(p, "bytes ", 6) != 0 || (p += 6, decimal(&p) != range_start) || *p++ != '-' ||
			    (last = decimal(&p)) < range_start - 1 || *p++ != '/' ||
			    (*p == '*' ? p[1] != '\0' : (size = plain_number(p)) <= last) ||
			    (last < range_start && size != range_start))
				die_msg("server sent %s for a range from byte %lld\n", printable(value), range_start);
			range_length = last - range_start + 1;
			complete = !range_length;
		} else if (header == 2 && status == 416 && strncmp(value, "bytes */", 8) == 0 &&
			   plain_number(value + 8) == range_start) {
			// The range starts at the end of the file: nothing is left to fetch.
			complete = true;
			break;
		}
	}
	if (status == 206 && !range_length && !complete)
		die_msg("server sent %s for a range from byte %lld\n", "no content-range", range_start);
	if (status == 206 && length >= 0 && length != range_length)
		die_msg("server sent a range of %lld bytes with a length of %lld\n", range_length, length);
	if (complete) {
		if (!quiet)
			warn_msg("%s is already complete\n", output_shown());
		exit(0);
	}
	if (status == 416)
		refuse(status, line);

	// The whole file came in place of the tail: it is written from the
	// start over the part that was there, which is cut to the new length
	// only once the whole file is in; a body that ends early leaves the
	// old bytes after it, for the next run to continue.
	if (continued && status == 200) {
		if (!output_name)
			die_msg("server ignored the byte range\n");
		if (fseeko(output, 0, SEEK_SET) != 0)
			write_failed();
		replacing = true;
	}
	return length;
}

// The copy: the body, up to its announced length (-1: to the end of the
// connection), from the server to the output, the meter shown unless
// quiet.
static void copy_body(FILE *server, long long length, bool quiet)
{
	struct sigaction stop{};
	stop.sa_handler = note_stop_signal;
	stop.sa_flags = SA_RESETHAND;
	static constexpr int stop_signals[] = {SIGHUP, SIGINT, SIGTERM};
	for (int signo : stop_signals) {
		struct sigaction old;
		if (sigaction(signo, &stop, &old) == 0 && old.sa_handler == SIG_IGN)
			sigaction(signo, &old, nullptr);  // as under nohup: still ignored
	}

	received_bytes = 0;
	if (!quiet)
		progress_meter(-1);
	char buf[512];
	long long received = 0, remaining = length;
	bool write_error = false;
	while (!stop_signal && remaining != 0) {
		size_t want = remaining >= 0 && remaining < 512 ? static_cast<size_t>(remaining) : 512;
		size_t n = fread(buf, 1, want, server);
		if (n == 0)
			break;
		if (fwrite(buf, 1, n, output) != n) {
			write_error = true;
			break;
		}
		received += n;
		meter_busy = 1;
		received_bytes = received;
		meter_busy = 0;
		if (!quiet)
			progress_meter(0);
		if (remaining > 0)
			remaining -= n;
	}
	if (!quiet)
		progress_meter(1);
	if (stop_signal) {
		fflush(output);
		raise(stop_signal);
	}
	if (write_error)
		write_failed();
	if (ferror(server))
		die_errno("network read error");
	if (fflush(output) != 0 || (replacing && remaining <= 0 && ftruncate(fileno(output), received) != 0) ||
	    (output_name && fclose(output) != 0))
		write_failed();
	if (remaining > 0)
		die_msg("connection closed after %lld of %lld bytes\n", received, total_size);
}

int wget_entry(int argc, char **argv)
{
	bool quiet = false;
	const char *o_name = nullptr;
	for (int opt; (opt = getopt(argc, argv, "cqO:")) != -1;) {
		if (opt == 'c')
			continued = true;
		else if (opt == 'q')
			quiet = true;
		else if (opt == 'O')
			o_name = optarg;
		else
			usage();
	}
	if (optind != argc - 1)
		usage();
	const char *given = argv[optind];

	// Each URL is read once into its parts, in room as long as the URL
	// here, for the run.
	const char *proxy_given = getenv("http_proxy");
	char url_room[strlen(given) + 1], proxy_room[proxy_given ? strlen(proxy_given) + 1 : 1];
	HttpUrl url, proxy;
	if (proxy_given && !parse_http_url(proxy_given, &proxy, proxy_room))
		die_msg("not an http url: %s\n", proxy_given);
	if (!parse_http_url(given, &url, url_room))
		die_msg("not an http url: %s\n", given);
	if (continued && !o_name)
		die_msg("cannot specify continue (-c) without a filename (-O)\n");

	static char name_buffer[256];
	if (o_name) {
		output_name = strcmp(o_name, "-") ? o_name : nullptr;
		// The meter shows the first 20 characters.
		snprintf(name_buffer, sizeof name_buffer, "%s://%s%s%s", url.scheme, opening(url), url.host,
			 closing(url));
		shown_name = name_buffer;
	} else {
		output_name = file_name_from_path(url.path, name_buffer, sizeof name_buffer);
		if (!*output_name)
			output_name = "index.html";
		shown_name = output_name;
	}

	FILE *server = open_http_connection(proxy_given ? proxy : url);
	long long range_start = open_output(o_name != nullptr);
	send_request(server, proxy_given, url, range_start);
	copy_body(server, read_answer_head(server, range_start, quiet), quiet);
	return 0;
}

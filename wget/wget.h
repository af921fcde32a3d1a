// The pieces of wget that stand on their own: URL parsing, the response's
// status and header lines, the default output name, and the progress meter.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/time.h>

// An http URL in its parts: "http://HOST[:PORT][/PATH][#FRAGMENT]". The
// host is an IPv6 address in brackets, its zone (the interface it is
// reached through) after "%25", the '%' as a URL writes it, or after a '%'
// alone; or else anything up to the port, the path or the fragment. The
// fragment is the client's own: part of nothing.
struct HttpUrl {
	const char *scheme;  // "http"
	const char *host;    // as the resolver takes it: no brackets, the zone after a single '%'
	int host_length;     // of the name or address alone, without the zone
	const char *zone;    // in host, after its '%'; null for none
	unsigned port;       // 80 unless the URL gives one, 1 to 65535 in digits
	const char *path;    // without its leading '/'
	bool bracketed;      // the host is written in brackets: an IPv6 address
};

// Reads url into its parts, the text of each written into text (as many
// bytes as url, its zero byte included); url is left as it is. False when
// url is no http URL.
bool parse_http_url(const char *url, HttpUrl *parts, char *text);

// The number after the protocol word of a status line, held to an int's
// range; 0 when none.
int http_status(const char *line);

// Reads one header line into buf and returns its value, with the name in
// lower case at the start of buf. Null at the blank line or the end of the
// stream; buf itself for a line that has no name and ':' (buf then holds
// the line as read).
char *read_header_line(char *buf, int size, FILE *in);

// Reads one line into buf, its line end included when it fits; the rest
// of a longer line is dropped. False at the end of the stream.
bool read_line(char *buf, int size, FILE *in);

// The last name in path, trailing slashes ignored; it points into path,
// or into buf (of size bytes) when trailing slashes had to be cut off.
const char *file_name_from_path(const char *path, char *buf, size_t size);

// Inputs of the progress meter, written by wget.
extern const char *shown_name;
extern long long total_size;             // 0: no length announced
extern volatile long long received_bytes;
// Set while wget changes received_bytes and redraws; the timer's redraw
// skips its turn then.
extern volatile sig_atomic_t meter_busy;

// mode -1 starts the meter, 0 redraws, 1 finishes it (2 is the timer's own
// redraw). A redraw comes at most ten times a second and only when stderr
// takes it at once; the first and last lines are always written.
void progress_meter(int mode);
// Builds the line for the time now (in microseconds) and a terminal of
// width columns into line (size bytes); returns its length. Mode -1 resets
// the clocks; the timer's line (mode 2) takes no growth of received_bytes
// as progress: the copy's next reading times it.
size_t progress_line(char *line, size_t size, int mode, long long now, int width);
int terminal_width();

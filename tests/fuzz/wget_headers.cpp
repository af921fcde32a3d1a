// wget's response over any stream, read as wget reads it: a status line,
// then header lines up to the first blank one. However long or strange a
// line (zero bytes, no line end, a '\r' at the end of the buffer), each
// read takes exactly one line of the stream, so the headers end exactly
// where the stream's first blank line is; names come back in lower case
// and values hold no line end.
#include "wget/wget.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The lines of the input: each runs to its '\n' or to the end.
static size_t line_count(const uint8_t *data, size_t size, size_t *first_blank)
{
	size_t lines = 0, start = 0;
	*first_blank = SIZE_MAX;
	while (start < size) {
		const uint8_t *nl = static_cast<const uint8_t *>(memchr(data + start, '\n', size - start));
		size_t end = nl ? nl - data : size;
		size_t i = start;
		while (i < end && data[i] == '\r')
			i++;
		if (nl && i == end && lines > 0 && *first_blank == SIZE_MAX)
			*first_blank = lines;
		lines++;
		start = end + 1;
	}
	return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	size_t first_blank;
	size_t lines = line_count(data, size, &first_blank);
	FILE *in = fmemopen(const_cast<uint8_t *>(data), size ? size : 1, "r");
	if (!in)
		abort();
	if (!size)
		fgetc(in);

	char buf[512];
	size_t read = 0;
	if (read_line(buf, sizeof buf, in)) {
		read++;
		if (!memchr(buf, '\0', sizeof buf))
			abort();
		http_status(buf);
		while (char *value = read_header_line(buf, sizeof buf, in)) {
			read++;
			if (!memchr(buf, '\0', sizeof buf) || value < buf || value >= buf + sizeof buf)
				abort();
			if (value != buf) {
				for (const char *p = buf; *p; p++)
					if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-'))
						abort();
				if (strpbrk(value, "\r\n"))
					abort();
			}
		}
	}
	// Stopped at the first blank line, or at the end of the stream.
	size_t want = first_blank != SIZE_MAX ? first_blank : lines;
	if (read != want)
		abort();
	fclose(in);
	return 0;
}

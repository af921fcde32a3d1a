// The stanza module: records separated by a blank line.
//
//   Definition: NAME          or  Setting: NAME
//   Field: first line of the value
//    next line of the value    (a line end in the value, then one space)
//    .                         (an empty line of the value)
//    ..more                    (a line of the value starting with '.')
#include "vesslin-internal.h"

namespace vesslin {

// Indexed by kind, 0 for definitions and 1 for settings as in Database::kinds, by both parse and
// write.
static const char *const headers[2] = {"Definition: ", "Setting: "};

static bool starts_with(const char *p, size_t n, const char *prefix, size_t &len)
{
	len = strlen(prefix);
	return n >= len && !memcmp(p, prefix, len);
}

// A blank line ends the record being read and stores it under the line of its header, so
// duplicates and bad records are reported there.
static int parse(Database &db, const char *data, size_t size, const char *file)
{
	Builder b;
	Kind *kind = nullptr;  // of the record being read
	unsigned line = 0, record_line = 0;
	for (size_t pos = 0; pos < size;) {
		const char *p = data + pos;
		const char *end = static_cast<const char *>(memchr(p, '\n', size - pos));
		size_t n = end ? static_cast<size_t>(end - p) : size - pos;
		// On a last line without a line end, pos passes size by one, which ends the loop.
		pos += n + 1;
		line++;
		if (memchr(p, '\0', n))
			return malformed(file, line, "a NUL byte");
		if (!n) {
			if (kind && b.put(*kind, file, record_line))
				return -1;
			kind = nullptr;
			continue;
		}
		// Outside a record, the line must be a header with a non-empty name after it.
		if (!kind) {
			size_t len = 0;
			for (int k = 0; k < 2 && !kind; k++)
				if (starts_with(p, n, headers[k], len))
					kind = &db.kinds[k];
			if (!kind)
				return malformed(file, line, "a record starts with \"Definition: \" or \"Setting: \"");
			if (len == n)
				return malformed(file, line, "the name is empty");
			b.start();
			if (!b.add(p + len, n - len))
				goto out_of_memory;
			record_line = line;
			continue;
		}
		if (*p == ' ') {
			// Fewer than two starts means only the name is held, so there is no field to continue.
			if (b.starts.size < 2)
				return malformed(file, line, "a line starting with a space continues a field");
			const char *rest = p + 1;
			size_t len = n - 1;
			// " ." alone is an empty line and " ..x" is the line ".x"; any other line loses only
			// its space, so " abc" adds a line end and "abc".
			if (len == 1 && *rest == '.')
				len = 0;
			else if (len && *rest == '.')
				rest++, len--;
			if (!b.extend("\n", 1) || !b.extend(rest, len))
				goto out_of_memory;
			continue;
		}
		const char *colon = static_cast<const char *>(memchr(p, ':', n));
		// After the colon comes either the line's end or one space: "F: v" gives v, "F:" gives an
		// empty value and "F:v" is refused.
		if (!colon || !valid_field_name(p, colon - p) || (colon + 1 < p + n && colon[1] != ' '))
			return malformed(file, line, "expected \"Field: value\"");
		const char *value = colon + 1 < p + n ? colon + 2 : colon + 1;
		if (!b.add(p, colon - p) || !b.add(value, p + n - value))
			goto out_of_memory;
	}
	// A file need not end with a blank line: the last record is stored here.
	if (kind && b.put(*kind, file, record_line))
		return -1;
	return 0;
out_of_memory:
	complain("out of memory");
	return -1;
}

// The first line follows "Field: " as it is; each later line gets a line end and a space, plus '.'
// when empty or starting with '.', so the lines "a", "", ".b" go out as "a", " .", " ..b", which
// parse reads back.
static void write_value(const char *v, FILE *out)
{
	const char *end = strchr(v, '\n');
	if (!end) {
		fputs(v, out);
		return;
	}
	fwrite(v, 1, end - v, out);
	while (end) {
		v = end + 1;
		end = strchr(v, '\n');
		size_t n = end ? static_cast<size_t>(end - v) : strlen(v);
		fputs(!n || *v == '.' ? "\n ." : "\n ", out);
		fwrite(v, 1, n, out);
	}
}

// Definitions then settings, each in byte order of names, with one blank line between records but
// none before the first or after the last; the stream's error flag is checked once, at the end.
static int write(Database &db, FILE *out)
{
	bool first = true;
	for (int k = 0; k < 2; k++) {
		void *cursor = nullptr;
		while (const vesslin_record *r = next(db.kinds[k], &cursor)) {
			if (!first)
				fputc('\n', out);
			first = false;
			fprintf(out, "%s%s\n", headers[k], r->name);
			for (size_t i = 0; i < r->field_count; i++) {
				fprintf(out, "%s: ", r->fields[i].name);
				write_value(r->fields[i].value, out);
				fputc('\n', out);
			}
		}
	}
	return ferror(out) ? -1 : 0;
}

const Module stanza_module = {"stanza", parse, write};

}  // namespace vesslin

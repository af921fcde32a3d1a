// The table module: one record per line,
//
//   D or S, TAB, NAME, then per field TAB field=value
//
// with "\\", "\t" and "\n" for a backslash, a TAB and a line end in names
// and values.
#include "vesslin-internal.h"

namespace vesslin {

// Indexed by kind, as parse reads them: 'D' is 0 and 'S' is 1.
static const char letters[2] = {'D', 'S'};

// Adds (or with more, extends the last string by) an escaped piece.
static int unescape(Builder &b, const char *p, size_t n, bool more, const char *file, unsigned line)
{
	// Each pass adds the plain bytes up to the next backslash, then the one byte its escape stands
	// for: for a, backslash, t, b it adds "a", then extends by a TAB, then by "b".
	while (n) {
		const char *bs = static_cast<const char *>(memchr(p, '\\', n));
		size_t plain = bs ? static_cast<size_t>(bs - p) : n;
		if (!(more ? b.extend(p, plain) : b.add(p, plain))) {
			complain("out of memory");
			return -1;
		}
		more = true;
		if (!bs)
			return 0;
		// The backslash is the piece's last byte, with no letter after it.
		if (plain + 1 == n)
			return malformed(file, line, "a backslash at the end of a name or value");
		char c = bs[1] == '\\' ? '\\' : bs[1] == 't' ? '\t' : bs[1] == 'n' ? '\n' : 0;
		if (!c)
			return malformed(file, line, "unknown escape \"\\%c\"", bs[1]);
		if (!b.extend(&c, 1)) {
			complain("out of memory");
			return -1;
		}
		p = bs + 2;
		// Skips the plain bytes, the backslash and its letter.
		n -= plain + 2;
	}
	// An empty piece still adds an empty string, so an empty value keeps its place after its field
	// name.
	if (!more && !b.add("", 0)) {
		complain("out of memory");
		return -1;
	}
	return 0;
}

static int parse(Database &db, const char *data, size_t size, const char *file)
{
	Builder b;
	unsigned line = 0;
	for (size_t pos = 0; pos < size;) {
		const char *p = data + pos;
		const char *end = static_cast<const char *>(memchr(p, '\n', size - pos));
		size_t n = end ? static_cast<size_t>(end - p) : size - pos;
		pos += n + 1;
		line++;
		// Empty lines are skipped, whereas in the stanza module they end records.
		if (!n)
			continue;
		if (memchr(p, '\0', n))
			return malformed(file, line, "a NUL byte");
		// Checking n >= 2 first keeps p[1] inside the line; any letter other than D or S gives -1.
		int k = n >= 2 && p[1] == '\t' ? (*p == 'D' ? 0 : *p == 'S' ? 1 : -1) : -1;
		if (k < 0)
			return malformed(file, line, "a line starts with \"D\" or \"S\" and a tab");
		b.start();
		const char *q = p + 2, *stop = p + n;
		// The name runs to the first tab or the line's end; each later tab starts a field, so a
		// trailing tab gives an empty field, which has no '=' and is refused.
		const char *tab = static_cast<const char *>(memchr(q, '\t', stop - q));
		const char *name_end = tab ? tab : stop;
		if (name_end == q)
			return malformed(file, line, "the name is empty");
		if (unescape(b, q, name_end - q, false, file, line))
			return -1;
		while (tab) {
			q = tab + 1;
			tab = static_cast<const char *>(memchr(q, '\t', stop - q));
			const char *field_end = tab ? tab : stop;
			// The first '=' ends the field name, so a value may hold further '=' signs; field
			// names are copied without unescaping, as only letters, digits and '-' pass.
			const char *eq = static_cast<const char *>(memchr(q, '=', field_end - q));
			if (!eq || !valid_field_name(q, eq - q))
				return malformed(file, line, "expected \"field=value\"");
			if (!b.add(q, eq - q)) {
				complain("out of memory");
				return -1;
			}
			if (unescape(b, eq + 1, field_end - eq - 1, false, file, line))
				return -1;
		}
		// Each line is one record, so its own line number goes into any message.
		if (b.put(db.kinds[k], file, line))
			return -1;
	}
	return 0;
}

static void write_escaped(const char *s, FILE *out)
{
	for (;;) {
		// strcspn finds the next backslash, TAB or line end; the plain run before it is written
		// whole, then its two-byte escape.
		size_t n = strcspn(s, "\\\t\n");
		fwrite(s, 1, n, out);
		s += n;
		if (!*s)
			return;
		fputs(*s == '\\' ? "\\\\" : *s == '\t' ? "\\t" : "\\n", out);
		s++;
	}
}

static int write(Database &db, FILE *out)
{
	for (int k = 0; k < 2; k++) {
		void *cursor = nullptr;
		while (const vesslin_record *r = next(db.kinds[k], &cursor)) {
			putc(letters[k], out);
			putc('\t', out);
			write_escaped(r->name, out);
			for (size_t i = 0; i < r->field_count; i++) {
				// Field names are not escaped: letters, digits and '-' never need it.
				fprintf(out, "\t%s=", r->fields[i].name);
				write_escaped(r->fields[i].value, out);
			}
			putc('\n', out);
		}
	}
	return ferror(out) ? -1 : 0;
}

const Module table_module = {"table", parse, write};

}  // namespace vesslin

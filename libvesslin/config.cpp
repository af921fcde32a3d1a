// The configuration: which databases there are, with their module and file.
// A file name without '/' is looked for in $VESSLIN_CONFDIR, when set, then
// in /etc/vesslin; one with '/' is read as given.
//
//   # a comment
//   [database NAME]
//   module = stanza
//   path = relative/to/this/file/or/absolute
#include "vesslin-internal.h"

#include <errno.h>

#include <new>

namespace vesslin {

// One [database NAME] section as parsed: its strings are owned and freed by free_sections, and
// each stays null until its key is seen; line is the header's line and module_line the module
// key's, both kept for later messages.
struct Section {
	char *name, *module, *path;  // path as found in the file
	unsigned line, module_line;
};

struct Config {
	vesslin_config ops;
	char *file;    // for messages
	char *folder;  // relative paths start here
	Vec<Section> sections;
};

// Turns the handle given out by config_new back into its Config, which works because ops is the
// struct's first member.
static Config &of(vesslin_config *config) { return *reinterpret_cast<Config *>(config); }

static void free_sections(Vec<Section> &sections)
{
	for (size_t i = 0; i < sections.size; i++) {
		free(sections.items[i].name);
		free(sections.items[i].module);
		free(sections.items[i].path);
	}
	sections.size = 0;
}

static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Narrows [p, end) by dropping blanks at both ends; a newline is not blank, as lines are already
// split at it.
static void trim(const char *&p, const char *&end)
{
	while (p < end && blank(*p))
		p++;
	while (end > p && blank(end[-1]))
		end--;
}

static bool same(const char *p, const char *end, const char *word)
{
	return static_cast<size_t>(end - p) == strlen(word) && !memcmp(p, word, end - p);
}

// 0 when every line parses; otherwise -1 after a message, with the sections read so far left for
// the caller to free.
static int parse_lines(Vec<Section> &sections, const char *data, size_t size, const char *file)
{
	unsigned line = 0;
	for (size_t pos = 0; pos < size;) {
		const char *p = data + pos;
		const char *end = static_cast<const char *>(memchr(p, '\n', size - pos));
		if (!end)
			end = data + size;
		// Lines count from 1, and a last line without '\n' still counts: "a\nb" is two lines.
		pos = end - data + 1;
		line++;
		if (memchr(p, '\0', end - p))
			return malformed(file, line, "a NUL byte");
		trim(p, end);
		if (p == end || *p == '#')
			continue;
		if (*p == '[') {
			const char *q = p + 1, *close = end - 1;
			trim(q, close);
			// close starts at the ']' as an exclusive end; after trimming, "database" must be
			// followed by a blank. Trailing blanks are gone by then, so the name left is never
			// empty: "[database ]" trims to eight characters and is refused.
			if (end[-1] != ']' || close - q < 9 || memcmp(q, "database", 8) || !blank(q[8]))
				return malformed(file, line, "expected \"[database NAME]\"");
			q += 9;
			trim(q, close);
			for (size_t i = 0; i < sections.size; i++)
				if (same(q, close, sections.items[i].name))
					return malformed(file, line, "a second database \"%s\"", sections.items[i].name);
			Section s{strndup(q, close - q), nullptr, nullptr, line, 0};
			if (!s.name || !sections.push(s)) {
				free(s.name);
				complain("out of memory");
				return -1;
			}
			continue;
		}
		// The first '=' splits the line, so a value may itself hold '=': "path = a=b" gives "a=b".
		const char *eq = static_cast<const char *>(memchr(p, '=', end - p));
		if (!eq)
			return malformed(file, line, "expected \"key = value\"");
		if (!sections.size)
			return malformed(file, line, "\"key = value\" outside a [database NAME] section");
		const char *key = p, *key_end = eq, *value = eq + 1, *value_end = end;
		trim(key, key_end);
		trim(value, value_end);
		// Keys always go to the latest section.
		Section &s = sections.items[sections.size - 1];
		char **slot = same(key, key_end, "module") ? &s.module : same(key, key_end, "path") ? &s.path : nullptr;
		if (!slot)
			return malformed(file, line, "unknown key \"%.*s\" (known: module, path)",
					 static_cast<int>(key_end - key), key);
		if (*slot)
			return malformed(file, line, "a second \"%.*s\"", static_cast<int>(key_end - key), key);
		if (value == value_end)
			return malformed(file, line, "no value for \"%.*s\"", static_cast<int>(key_end - key), key);
		if (!(*slot = strndup(value, value_end - value))) {
			complain("out of memory");
			return -1;
		}
		if (slot == &s.module)
			s.module_line = line;
	}
	return 0;
}

// Parses into a local list and replaces the config's sections, file and folder only on success, so
// a failed parse leaves the previous configuration in use.
int config_parse(vesslin_config *config, const char *data, size_t size, const char *file, const char *folder)
{
	Config &c = of(config);
	Vec<Section> sections;
	char *file_copy = strdup(file), *folder_copy = strdup(folder);
	int rc = file_copy && folder_copy ? parse_lines(sections, data, size, file) : -1;
	if (!file_copy || !folder_copy)
		complain("out of memory");
	if (!rc) {
		// After the swap the local list holds the old sections, which the free_sections below
		// releases.
		c.sections.swap(sections);
		free(c.file), free(c.folder);
		c.file = file_copy, c.folder = folder_copy;
		file_copy = folder_copy = nullptr;
	}
	free_sections(sections);
	free(file_copy), free(folder_copy);
	return rc;
}

// The file name, found as the library's users were told; 0 when none.
// Never the current folder: a program run there by root (porvane) would
// take the configuration of whoever may write to it.
static int read_config(vesslin_config *config, const char *name)
{
	if (!config || !name || !*name) {
		complain("no configuration file named");
		return 0;
	}
	const char *confdir = getenv("VESSLIN_CONFDIR");
	const char *places[] = {confdir && *confdir ? confdir : nullptr, "/etc/vesslin"};
	bool direct = strchr(name, '/');
	Vec<char> path, data;
	int found = 1;
	// Returns 1 on success, 0 otherwise. found is 1 for a missing file, 0 once read and -1 on any
	// other error; the loop stops at the first file read or the first error, so an unreadable file
	// in $VESSLIN_CONFDIR does not fall back to /etc/vesslin.
	for (size_t i = 0; found > 0 && i < (direct ? 1 : 2); i++) {
		if (!direct && !places[i])
			continue;
		path.size = 0;
		// The name is appended with its terminating zero, so path.items is a C string for
		// read_file and the messages.
		if (!(direct || (path.append(places[i], strlen(places[i])) && path.push('/'))) ||
		    !path.append(name, strlen(name) + 1)) {
			complain("out of memory");
			return 0;
		}
		found = read_file(path.items, data);
	}
	if (found > 0) {
		if (direct)
			complain("cannot read %s: %s", name, strerror(ENOENT));
		else if (places[0])
			complain("no %s in %s or /etc/vesslin", name, places[0]);
		else
			complain("no %s in /etc/vesslin", name);
		return 0;
	}
	if (found < 0) {
		if (errno == EINVAL)
			complain("cannot read %s: not a regular file", path.items);
		else
			complain("cannot read %s: %s", path.items, strerror(errno));
		return 0;
	}
	const char *slash = strrchr(path.items, '/');
	// The folder is everything before the last '/': "/etc/vesslin/a.conf" gives "/etc/vesslin",
	// and "/a.conf" gives "/", which keeps the root.
	char *folder = slash ? strndup(path.items, slash == path.items ? 1 : slash - path.items) : strdup(".");
	int rc = folder ? config_parse(config, data.items, data.size, path.items, folder) : -1;
	if (!folder)
		complain("out of memory");
	free(folder);
	return rc ? 0 : 1;
}

void config_delete(vesslin_config *config)
{
	if (!config)
		return;
	Config &c = of(config);
	free_sections(c.sections);
	free(c.file);
	free(c.folder);
	c.~Config();
	free(&c);
}

}  // namespace vesslin

using namespace vesslin;

extern "C" vesslin_config *config_new(void)
{
	void *block = malloc(sizeof(Config));
	if (!block)
		return nullptr;
	// Value-initialised, so file stays null until a configuration is read, which database_new
	// checks.
	Config *c = new (block) Config();
	c->ops.read_config = read_config;
	return &c->ops;
}

extern "C" vesslin_database *database_new(vesslin_config *config)
{
	const char *name = getenv("VESSLIN_DB");
	if (!name || !*name) {
		complain("VESSLIN_DB names no database");
		return nullptr;
	}
	Config *c = config ? &of(config) : nullptr;
	if (!c || !c->file) {
		complain("no database \"%s\": no configuration was read", name);
		return nullptr;
	}
	const Section *s = nullptr;
	// Duplicate names are refused when parsing, so at most one section matches.
	for (size_t i = 0; i < c->sections.size; i++)
		if (!strcmp(c->sections.items[i].name, name))
			s = &c->sections.items[i];
	if (!s) {
		complain("no database \"%s\" in %s", name, c->file);
		return nullptr;
	}
	if (!s->module || !s->path) {
		malformed(c->file, s->line, "database \"%s\" has no %s", name, s->module ? "path" : "module");
		return nullptr;
	}
	if (!find_module(s->module)) {
		malformed(c->file, s->module_line, "database \"%s\": unknown module \"%s\" (known: stanza, table)", name,
			  s->module);
		return nullptr;
	}
	// A relative path starts at the configuration file's folder.
	size_t folder_size = *s->path == '/' ? 0 : strlen(c->folder);
	// The two extra bytes are for a joining '/' and the terminating zero. Folder "/etc/vesslin"
	// with path "db" gives "/etc/vesslin/db"; folder "/" with "db" gives "/db" and adds no second
	// slash.
	char *path = static_cast<char *>(malloc(folder_size + strlen(s->path) + 2));
	if (!path) {
		complain("out of memory");
		return nullptr;
	}
	path[0] = '\0';
	if (folder_size) {
		strcpy(path, c->folder);
		if (c->folder[folder_size - 1] != '/')
			strcat(path, "/");
	}
	strcat(path, s->path);
	vesslin_database *db = database_open(s->module, path);
	free(path);
	return db;
}

// libvesslin's pieces: both storage modules read and written in memory,
// records stored, looked up, removed and iterated, the configuration, and
// database files loaded and saved.

#include "folder_listing.h"
#include "vesslin-internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vesslin;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

struct Field {
	std::string name, value;
};
// kind 'D' is stored with store_first and any other kind with store_second.
struct Rec {
	char kind;  // 'D' a definition, 'S' a setting
	std::string name;
	std::vector<Field> fields;
};

// A database of a module, not backed by a file, released at the end.
struct Db {
	vesslin_database *h;
	// The default path is only a name; tests that load or save pass a real file's path.
	explicit Db(const char *module, const char *path = "mem") : h(database_open(module, path)) {}
	~Db() { database_delete(h); }
	Db(const Db &) = delete;
	// Gives the module's function pointers, each of which still takes the handle:
	// db->store_first(db.h, ...).
	vesslin_database *operator->() const { return h; }
};

// The fields point into r's strings, which the callers' temporaries drop right after this call;
// the records must still read back later.
int store(vesslin_database *db, const Rec &r)
{
	std::vector<vesslin_field> fields;
	for (const Field &f : r.fields)
		fields.push_back({f.name.c_str(), f.value.c_str()});
	vesslin_record v{r.name.c_str(), fields.size(), fields.data()};
	return r.kind == 'D' ? db->store_first(db, &v) : db->store_second(db, &v);
}

// A failed ASSERT returns from this helper alone, skipping the remaining records; the test still
// fails.
void store_all(vesslin_database *db, const std::vector<Rec> &records)
{
	for (const Rec &r : records)
		ASSERT_EQ(store(db, r), 0) << r.name;
}

// Every record as one readable line, in the order iteration gives them.
std::string dump(vesslin_database *db)
{
	std::string out;
	// Definitions first (k 0), then settings; a null cursor starts each iteration and a null
	// record ends it.
	for (int k = 0; k < 2; k++) {
		void *cursor = nullptr;
		while (const vesslin_record *r = k ? db->iterate_second(db, &cursor) : db->iterate_first(db, &cursor)) {
			out += k ? "S " : "D ";
			// PrintToString quotes and escapes, so tabs, CRs and line ends show in a failure
			// message.
			out += testing::PrintToString(std::string(r->name));
			for (size_t i = 0; i < r->field_count; i++)
				out += std::string(" ") + r->fields[i].name + "=" +
				       testing::PrintToString(std::string(r->fields[i].value));
			out += "\n";
		}
	}
	return out;
}

std::string write(vesslin_database *db)
{
	char *buf = nullptr;
	size_t size = 0;
	// open_memstream grows buf; size is final only after fclose, and buf is freed with free.
	FILE *f = open_memstream(&buf, &size);
	EXPECT_EQ(database_write(db, f), 0);
	fclose(f);
	std::string s(buf, size);
	free(buf);
	return s;
}

int parse(vesslin_database *db, const std::string &text, std::string &err)
{
	CaptureStderr();
	// "mem" is the name the error messages give, as in "vesslin: mem:4: ...".
	int rc = database_parse(db, text.data(), text.size(), "mem");
	err = GetCapturedStderr();
	return rc;
}

// modules[0] is "stanza", which picks the stanza text in the round-trip test.
const char *const modules[] = {"stanza", "table"};

// Records with the exact text of each module: written from the records,
// read back to the same records and written again to the same text.
struct FormatCase {
	const char *what;
	std::vector<Rec> records;
	std::string stanza, table;
};

// In stanza text a field continues on lines starting with a space, an empty line is written " ."
// and a line starting with '.' gets one more dot: "one\ntwo\n" becomes "Text: one", " two", " .".
// Table text escapes line ends, tabs and backslashes. Definitions come before settings, names in
// byte order, "B" before "a"; fields keep their given order, repeats included.
const FormatCase format_cases[] = {
	{"one of each kind, same name", {{'S', "alpha", {{"Value", "x"}}}, {'D', "alpha", {{"Type", "string"}}}},
	 "Definition: alpha\nType: string\n\nSetting: alpha\nValue: x\n", "D\talpha\tType=string\nS\talpha\tValue=x\n"},
	{"empty value, no fields", {{'D', "a", {{"Empty", ""}}}, {'D', "b", {}}},
	 "Definition: a\nEmpty: \n\nDefinition: b\n", "D\ta\tEmpty=\nD\tb\n"},
	{"line ends", {{'D', "a", {{"Text", "one\ntwo\n"}}}},
	 "Definition: a\nText: one\n two\n .\n", "D\ta\tText=one\\ntwo\\n\n"},
	{"empty lines and lines starting with a dot", {{'D', "a", {{"Text", "\n.\n..\n.x\n\nend"}}}},
	 "Definition: a\nText: \n ..\n ...\n ..x\n .\n end\n", "D\ta\tText=\\n.\\n..\\n.x\\n\\nend\n"},
	{"a dot and spaces leading a line", {{'D', "a", {{"Text", ". x\n  indented\n \n."}}}},
	 "Definition: a\nText: . x\n   indented\n  \n ..\n", "D\ta\tText=. x\\n  indented\\n \\n.\n"},
	{"tabs, backslashes, CR and bytes that are not UTF-8",
	 {{'D', "a\tb\\c\r", {{"Text", "x\ty\\z\r\n\xff\xfe\x80"}}}},
	 "Definition: a\tb\\c\r\nText: x\ty\\z\r\n \xff\xfe\x80\n", "D\ta\\tb\\\\c\r\tText=x\\ty\\\\z\r\\n\xff\xfe\x80\n"},
	{"names in byte order, fields as given",
	 {{'D', "b", {}}, {'D', "\xc3\xa9", {}}, {'D', "a", {}}, {'D', "B", {{"Zed", "1"}, {"alpha", "2"}, {"Mid-9", "a=b"}}}},
	 "Definition: B\nZed: 1\nalpha: 2\nMid-9: a=b\n\nDefinition: a\n\nDefinition: b\n\nDefinition: \xc3\xa9\n",
	 "D\tB\tZed=1\talpha=2\tMid-9=a=b\nD\ta\nD\tb\nD\t\xc3\xa9\n"},
	{"a field name twice", {{'S', "x y", {{"A", "1"}, {"A", "2"}}}}, "Setting: x y\nA: 1\nA: 2\n", "S\tx y\tA=1\tA=2\n"},
	{"nothing", {}, "", ""},
};

TEST(VesslinFormat, WritesAndReadsBackExactly)
{
	// Each case in each module: the stored records write the exact text, which parses without
	// errors to the same records and writes the same text again.
	for (const FormatCase &c : format_cases)
		for (const char *module : modules) {
			SCOPED_TRACE(std::string(c.what) + ", " + module);
			// Comparing pointers works because module is taken from modules itself.
			const std::string &text = module == modules[0] ? c.stanza : c.table;
			Db stored(module);
			store_all(stored.h, c.records);
			EXPECT_EQ(write(stored.h), text);
			Db read(module);
			std::string err;
			EXPECT_EQ(parse(read.h, text, err), 0);
			EXPECT_EQ(err, "");
			EXPECT_EQ(dump(read.h), dump(stored.h));
			EXPECT_EQ(write(read.h), text);
		}
}

// What a person editing a file may leave: read, and written the usual way.
struct LenientCase {
	const char *module, *input, *canonical;
};

// Blank lines at the start, between and after records; no final line end; "X:" read as an empty
// value; a continuation of one space read as an empty line, written " ."; a setting before a
// definition put after it.
const LenientCase lenient_cases[] = {
	{"stanza", "\n\nDefinition: a\nX:\n\n\n\nDefinition: b\nY: 1", "Definition: a\nX: \n\nDefinition: b\nY: 1\n"},
	{"stanza", "Definition: a\nX: 1\n \n 2\n", "Definition: a\nX: 1\n .\n 2\n"},
	{"stanza", "Setting: s\n\nDefinition: d\n", "Definition: d\n\nSetting: s\n"},
	{"table", "\nS\ts\nD\ta\n\n", "D\ta\nS\ts\n"},
	{"table", "D\ta\tX=1", "D\ta\tX=1\n"},
};

TEST(VesslinFormat, ReadsWhatAnEditorLeaves)
{
	for (const LenientCase &c : lenient_cases) {
		SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
		Db db(c.module);
		std::string err;
		EXPECT_EQ(parse(db.h, c.input, err), 0);
		EXPECT_EQ(err, "");
		EXPECT_EQ(write(db.h), c.canonical);
	}
}

struct MalformedCase {
	const char *module;
	std::string input, message;
};

const MalformedCase malformed_cases[] = {
	{"stanza", "Definition: a\nX: 1\n\nFoo: b\n", "4: a record starts with \"Definition: \" or \"Setting: \""},
	{"stanza", "Definition:a\n", "1: a record starts with \"Definition: \" or \"Setting: \""},
	{"stanza", "Definition: \n", "1: the name is empty"},
	{"stanza", "Definition: a\n continued\n", "2: a line starting with a space continues a field"},
	{"stanza", "Definition: a\nbad name: 1\n", "2: expected \"Field: value\""},
	{"stanza", "Definition: a\nX:1\n", "2: expected \"Field: value\""},
	{"stanza", "Definition: a\nX 1\n", "2: expected \"Field: value\""},
	{"stanza", "Definition: a\n\nDefinition: b\n\nDefinition: a\nX: 2\n", "5: a second definition \"a\""},
	{"stanza", std::string("Definition: a\nX: 1\0\n", 20), "2: a NUL byte"},
	{"table", "X\ta\n", "1: a line starts with \"D\" or \"S\" and a tab"},
	{"table", "D a\n", "1: a line starts with \"D\" or \"S\" and a tab"},
	{"table", "D\t\tX=1\n", "1: the name is empty"},
	{"table", "D\ta\\nb\tX=1\n", "1: the name holds a line end"},
	{"table", "D\ta\tX\n", "1: expected \"field=value\""},
	{"table", "D\ta\t=1\n", "1: expected \"field=value\""},
	{"table", "D\ta\n\nD\tb\tX=1\tY\n", "3: expected \"field=value\""},
	{"table", "D\ta\tX=1\\q\n", "1: unknown escape \"\\q\""},
	{"table", "D\ta\\\tX=1\n", "1: a backslash at the end of a name or value"},
	{"table", "D\ta\tX=1\\\n", "1: a backslash at the end of a name or value"},
	{"table", "S\ta\nS\ta\n", "2: a second setting \"a\""},
	{"table", std::string("D\ta\tX=\0\n", 8), "1: a NUL byte"},
};

// A file that fails to read leaves the database as it was.
TEST(VesslinFormat, MalformedInputNamesTheLine)
{
	// The database already holds a record; each refused parse must leave it as it was, with
	// nothing of the input added.
	for (const MalformedCase &c : malformed_cases) {
		SCOPED_TRACE(testing::PrintToString(c.input));
		Db db(c.module);
		store_all(db.h, {{'S', "kept", {{"X", "1"}}}});
		std::string before = dump(db.h), err;
		EXPECT_EQ(parse(db.h, c.input, err), -1);
		EXPECT_EQ(err, "vesslin: mem:" + c.message + "\n");
		EXPECT_EQ(dump(db.h), before);
	}
}

struct InvalidCase {
	const char *name;
	// Raw vesslin_field values, so null names and values can be passed.
	std::vector<vesslin_field> fields;
	const char *message;
};

TEST(VesslinStore, RefusesInvalidRecords)
{
	// A null name is refused like an empty one; a field name is refused with a space, '=',
	// non-ASCII bytes, nothing or null, and a null value is refused.
	const InvalidCase cases[] = {
		{nullptr, {}, "cannot store definition: the name is empty"},
		{"", {}, "cannot store definition: the name is empty"},
		{"a\nb", {}, "cannot store definition: the name holds a line end"},
		{"x", {{"a b", "1"}}, "cannot store definition \"x\": a field name is not made of letters, digits and '-'"},
		{"x", {{"", "1"}}, "cannot store definition \"x\": a field name is not made of letters, digits and '-'"},
		{"x", {{"a=b", "1"}}, "cannot store definition \"x\": a field name is not made of letters, digits and '-'"},
		{"x", {{"\xc3\xa9", "1"}}, "cannot store definition \"x\": a field name is not made of letters, digits and '-'"},
		{"x", {{nullptr, "1"}}, "cannot store definition \"x\": a field name is not made of letters, digits and '-'"},
		{"x", {{"A", "1"}, {"B", nullptr}}, "cannot store definition \"x\": a field has no value"},
	};
	for (const InvalidCase &c : cases) {
		SCOPED_TRACE(c.message);
		Db db("stanza");
		vesslin_record r{c.name, c.fields.size(), c.fields.data()};
		CaptureStderr();
		EXPECT_EQ(db->store_first(db.h, &r), -1);
		EXPECT_EQ(GetCapturedStderr(), std::string("vesslin: ") + c.message + "\n");
		// A refused record leaves the database empty.
		EXPECT_EQ(dump(db.h), "");
	}
	Db db("table");
	CaptureStderr();
	// A null record is refused for settings as well, in the table module too.
	EXPECT_EQ(db->store_second(db.h, nullptr), -1);
	EXPECT_EQ(GetCapturedStderr(), "vesslin: cannot store setting: no record given\n");
}

TEST(VesslinStore, ReplacesLooksUpAndRemovesByName)
{
	Db db("stanza");
	// Storing "a" again replaces the whole record: X=2 and Y=3, with nothing kept from X=1.
	store_all(db.h, {{'D', "a", {{"X", "1"}}}, {'D', "a", {{"X", "2"}, {"Y", "3"}}}, {'S', "a", {}}});
	const vesslin_record *r = db->lookup_first(db.h, "a");
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(r->field_count, 2u);
	EXPECT_STREQ(r->fields[0].value, "2");
	EXPECT_EQ(db->lookup_first(db.h, "b"), nullptr);
	// A record of the database itself, stored back in its own place.
	EXPECT_EQ(db->store_first(db.h, r), 0);
	EXPECT_EQ(dump(db.h), "D \"a\" X=\"2\" Y=\"3\"\nS \"a\"\n");

	// A definition and a setting of one name are separate: removing the definition leaves the
	// setting.
	EXPECT_EQ(db->remove_first(db.h, "a"), 0);
	EXPECT_EQ(db->lookup_first(db.h, "a"), nullptr);
	EXPECT_NE(db->lookup_second(db.h, "a"), nullptr);
	CaptureStderr();
	EXPECT_EQ(db->remove_first(db.h, "a"), -1);
	EXPECT_EQ(GetCapturedStderr(), "vesslin: cannot remove definition \"a\": there is none\n");
	EXPECT_EQ(db->remove_second(db.h, "a"), 0);
	EXPECT_EQ(dump(db.h), "");
}

// Records removed once the records have been listed: the file saved and
// the next listing are still in order by name.
TEST(VesslinStore, RemovalsKeepTheOrder)
{
	// The text each module saves once b and x are removed.
	const std::pair<const char *, std::string> saved[] = {
		{"stanza", "Definition: a\n\nDefinition: c\n\nDefinition: d\n\nDefinition: e\n\nSetting: y\n\nSetting: z\n"},
		{"table", "D\ta\nD\tc\nD\td\nD\te\nS\ty\nS\tz\n"},
	};
	for (const auto &[module, text] : saved) {
		SCOPED_TRACE(module);
		Db db(module);
		store_all(db.h, {{'D', "c", {}}, {'D', "a", {}}, {'D', "e", {}}, {'D', "b", {}}, {'D', "d", {}},
				 {'S', "y", {}}, {'S', "x", {}}, {'S', "z", {}}});
		EXPECT_EQ(dump(db.h), "D \"a\"\nD \"b\"\nD \"c\"\nD \"d\"\nD \"e\"\nS \"x\"\nS \"y\"\nS \"z\"\n");
		ASSERT_EQ(db->remove_first(db.h, "b"), 0);
		ASSERT_EQ(db->remove_second(db.h, "x"), 0);
		EXPECT_EQ(write(db.h), text);
		EXPECT_EQ(dump(db.h), "D \"a\"\nD \"c\"\nD \"d\"\nD \"e\"\nS \"y\"\nS \"z\"\n");
	}
}

// Many names stored in random order, a third of them removed, some stored
// again: lookups and iteration agree with a plain ordered set.
TEST(VesslinStore, ManyRecordsStayFoundAndInOrder)
{
	Db db("table");
	// Seed 7 makes the run repeatable; the "-i" suffix makes each name unique while the random
	// prefix scrambles the order.
	std::mt19937 gen(7);
	std::vector<std::string> names;
	for (int i = 0; i < 5000; i++)
		names.push_back(std::to_string(gen() % 100000) + "-" + std::to_string(i));
	std::set<std::string> expected;
	for (const std::string &n : names) {
		store_all(db.h, {{'S', n, {{"V", n}}}});
		expected.insert(n);
	}
	// Removes indices 0, 3, 6 and so on.
	for (size_t i = 0; i < names.size(); i += 3) {
		ASSERT_EQ(db->remove_second(db.h, names[i].c_str()), 0);
		expected.erase(names[i]);
	}
	// Indices 0, 9, 18 and so on are multiples of 3, so each was removed above and is stored again
	// here.
	for (size_t i = 0; i < names.size(); i += 9) {
		store_all(db.h, {{'S', names[i], {{"V", "again"}}}});
		expected.insert(names[i]);
	}
	for (const std::string &n : names) {
		const vesslin_record *r = db->lookup_second(db.h, n.c_str());
		ASSERT_EQ(r != nullptr, expected.count(n) == 1) << n;
	}
	std::vector<std::string> got;
	void *cursor = nullptr;
	while (const vesslin_record *r = db->iterate_second(db.h, &cursor))
		got.push_back(r->name);
	// std::set orders by byte comparison; these names hold only digits and '-', so that is plain
	// ASCII order.
	EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.end()));
}

// The configuration, read from memory: each database's module and the
// path that opens, or the message.
std::string open_db(vesslin_config *config, const char *name)
{
	// database_new picks its database by VESSLIN_DB; null unsets it.
	if (name)
		setenv("VESSLIN_DB", name, 1);
	else
		unsetenv("VESSLIN_DB");
	CaptureStderr();
	vesslin_database *h = database_new(config);
	std::string err = GetCapturedStderr();
	if (!h)
		return err;
	// The handle is read as the internal Database to show its module's name and path.
	Database *db = reinterpret_cast<Database *>(h);
	std::string got = std::string(db->module->name) + " " + db->path;
	database_delete(h);
	return got;
}

// "the.conf" is the name in messages; folder is where relative database paths start.
struct Config {
	vesslin_config *c = config_new();
	~Config() { config_delete(c); }
	int parse(const std::string &text, const char *folder, std::string &err)
	{
		CaptureStderr();
		int rc = config_parse(c, text.data(), text.size(), "the.conf", folder);
		err = GetCapturedStderr();
		return rc;
	}
};

TEST(VesslinConfig, NamesDatabasesWithModuleAndPath)
{
	const char *text = "# databases\n\n  [database a]  \n module = stanza\npath=db.a\r\n"
			   "[database b c]\nmodule\t=\ttable\npath = /abs/db # not a comment\n"
			   "[database no-module]\npath = x\n[database no-path]\nmodule = stanza\n"
			   "[database dbm]\npath = x\nmodule = dbm\n";
	struct Case {
		const char *folder, *name, *opened;
	};
	// A relative path is joined to the folder, "/" giving "/db.a" and "." giving "./db.a"; an
	// absolute path stays as given. The missing module or path is reported at the section's line,
	// the unknown module at its own line.
	const Case cases[] = {
		{"/etc/x", "a", "stanza /etc/x/db.a"},
		{"/", "a", "stanza /db.a"},
		{".", "a", "stanza ./db.a"},
		{"/etc/x", "b c", "table /abs/db # not a comment"},
		{"/etc/x", "c", "vesslin: no database \"c\" in the.conf\n"},
		{"/etc/x", "", "vesslin: VESSLIN_DB names no database\n"},
		{"/etc/x", nullptr, "vesslin: VESSLIN_DB names no database\n"},
		{"/etc/x", "no-module", "vesslin: the.conf:9: database \"no-module\" has no module\n"},
		{"/etc/x", "no-path", "vesslin: the.conf:11: database \"no-path\" has no path\n"},
		{"/etc/x", "dbm", "vesslin: the.conf:15: database \"dbm\": unknown module \"dbm\" (known: stanza, table)\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name ? c.name : "(unset)");
		Config config;
		std::string err;
		// Incomplete databases still parse; they fail only when opened.
		ASSERT_EQ(config.parse(text, c.folder, err), 0);
		EXPECT_EQ(err, "");
		EXPECT_EQ(open_db(config.c, c.name), c.opened);
	}
	Config unread;
	EXPECT_EQ(open_db(unread.c, "a"), "vesslin: no database \"a\": no configuration was read\n");
}

TEST(VesslinConfig, MalformedFileNamesTheLine)
{
	struct Case {
		std::string text, message;
	};
	const Case cases[] = {
		{"[database]\n", "1: expected \"[database NAME]\""},
		{"[data a]\n", "1: expected \"[database NAME]\""},
		{"[databases a]\n", "1: expected \"[database NAME]\""},
		{"# x\n[database a\n", "2: expected \"[database NAME]\""},
		{"module = stanza\n", "1: \"key = value\" outside a [database NAME] section"},
		{"[database a]\nmodule stanza\n", "2: expected \"key = value\""},
		{"[database a]\nmodul = stanza\n", "2: unknown key \"modul\" (known: module, path)"},
		{"[database a]\nmodule = stanza\nmodule = table\n", "3: a second \"module\""},
		{"[database a]\npath =  \n", "2: no value for \"path\""},
		{"[database a]\n[database  a ]\n", "2: a second database \"a\""},
		{std::string("[database a]\npath = x\0y\n", 22), "2: a NUL byte"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.text));
		Config config;
		std::string err;
		EXPECT_EQ(config.parse(c.text, "/", err), -1);
		EXPECT_EQ(err, "vesslin: the.conf:" + c.message + "\n");
	}
}

// Loading and saving real files in a folder of the test's own.
class VesslinFiles : public testing::Test {
protected:
	// A fresh folder from mkdtemp, removed whole by TearDown.
	std::string dir;
	void SetUp() override
	{
		char tmpl[] = "/tmp/vesslin-unit.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { system(("rm -rf '" + dir + "'").c_str()); }
	std::vector<std::string> listing() { return ::listing(dir); }
	// A missing file reads as empty text.
	static std::string read(const std::string &path)
	{
		std::string s;
		FILE *f = fopen(path.c_str(), "rb");
		int c;
		while (f && (c = getc(f)) != EOF)
			s += static_cast<char>(c);
		if (f)
			fclose(f);
		return s;
	}
	static void put(const std::string &path, const std::string &text)
	{
		FILE *f = fopen(path.c_str(), "wb");
		fwrite(text.data(), 1, text.size(), f);
		fclose(f);
	}
	// Runs one database operation and captures what it printed to stderr.
	static int call(int (*op)(vesslin_database *), vesslin_database *db, std::string &err)
	{
		CaptureStderr();
		int rc = op(db);
		err = GetCapturedStderr();
		return rc;
	}
};

TEST_F(VesslinFiles, LoadReadsFilesAndTellsMissingFromUnreadable)
{
	put(dir + "/good", "D\ta\tX=1\n");
	put(dir + "/bad", "D\ta\nD\tb\tX\n");
	mkdir((dir + "/folder").c_str(), 0755);
	mkfifo((dir + "/fifo").c_str(), 0644);
	struct Case {
		const char *file;
		int rc;
		const char *records, *message;
		// load gives an empty database for a missing file, dropping the record stored before;
		// load_existing fails and keeps it.
		bool missing;  // load_existing fails where load gives an empty database
	};
	const Case cases[] = {
		{"good", 0, "D \"a\" X=\"1\"\n", "", false},
		{"missing", 0, "", "", true},
		{"missing-folder/db", 0, "", "", true},
		{"bad", -1, "S \"old\"\n", "vesslin: DIR/bad:2: expected \"field=value\"\n", false},
		{"folder", -1, "S \"old\"\n", "vesslin: cannot load DIR/folder: Is a directory\n", false},
		{"fifo", -1, "S \"old\"\n", "vesslin: cannot load DIR/fifo: not a regular file\n", false},
		{"good/db", -1, "S \"old\"\n", "vesslin: cannot load DIR/good/db: Not a directory\n", false},
	};
	for (const Case &c : cases)
		for (bool existing : {false, true}) {
			SCOPED_TRACE(std::string(c.file) + (existing ? ", load_existing" : ", load"));
			Db db("table", (dir + "/" + c.file).c_str());
			store_all(db.h, {{'S', "old", {}}});
			std::string err;
			bool refused = existing && c.missing;
			// Every failure leaves the record stored before the load.
			EXPECT_EQ(call(existing ? db->load_existing : db->load, db.h, err), refused ? -1 : c.rc);
			std::string message = refused ? "vesslin: cannot load DIR/" + std::string(c.file) +
								": No such file or directory\n"
						      : c.message;
			// DIR stands for the test's folder in the expected messages.
			if (size_t at = message.find("DIR"); at != std::string::npos)
				message.replace(at, 3, dir);
			EXPECT_EQ(err, message);
			EXPECT_EQ(dump(db.h), refused ? "S \"old\"\n" : c.records);
		}
}

// The saved file keeps the old one's permissions, but never its set-user-ID,
// set-group-ID and sticky bits; a save through a linked folder is a save
// in that folder.
TEST_F(VesslinFiles, SaveReplacesTheFileWholeOrNotAtAll)
{
	// "here" links to the folder itself, so "here/db" saves dir/db.
	const std::string path = dir + "/db";
	ASSERT_EQ(symlink(".", (dir + "/here").c_str()), 0);
	struct ModeCase {
		const char *file;
		mode_t old_mode, mode;
	};
	// Mode 04750 saves as 0750, 07777 as 0777 and 01604 as 0604.
	const ModeCase modes[] = {
		{"db", 0640, 0640},
		{"db", 04750, 0750},
		{"here/db", 07777, 0777},
		{"db", 01604, 0604},
	};
	for (const ModeCase &c : modes) {
		SCOPED_TRACE(testing::PrintToString(c.old_mode));
		put(path, "old contents\n");
		ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
		{
			Db db("stanza", (dir + "/" + c.file).c_str());
			store_all(db.h, {{'D', "a", {{"X", "1\n2"}}}});
			std::string err;
			EXPECT_EQ(call(db->save, db.h, err), 0);
			EXPECT_EQ(err, "");
		}
		EXPECT_EQ(read(path), "Definition: a\nX: 1\n 2\n");
		struct stat st;
		// lstat checks that db is still a regular file and not a link; the listing checks no other
		// file is left beside it.
		ASSERT_EQ(lstat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode, S_IFREG | c.mode);
		EXPECT_EQ(listing(), (std::vector<std::string>{"db", "here"}));
	}

	// Each save below fails, leaving the folder's listing and db's contents as they were.
	mkdir((dir + "/folder").c_str(), 0755);
	ASSERT_EQ(symlink("db", (dir + "/link").c_str()), 0);
	ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
	struct Case {
		const char *file, *message;
	};
	// A symbolic link as the target is refused whether it leads to a file, nowhere, or is reached
	// through a linked folder.
	const Case cases[] = {
		{"missing/db", "No such file or directory"},
		{"folder", "Is a directory"},
		{"db/x", "Not a directory"},
		{"link", "it is a symbolic link"},
		{"dangling", "it is a symbolic link"},
		{"here/link", "it is a symbolic link"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.file);
		Db db("table", (dir + "/" + c.file).c_str());
		store_all(db.h, {{'D', "b", {}}});
		std::string err;
		EXPECT_EQ(call(db->save, db.h, err), -1);
		EXPECT_EQ(err, "vesslin: cannot save " + dir + "/" + c.file + ": " + c.message + "\n");
		EXPECT_EQ(listing(), (std::vector<std::string>{"dangling", "db", "folder", "here", "link"}));
		EXPECT_EQ(read(path), "Definition: a\nX: 1\n 2\n");
	}
}

// A name with '/' is read as given; any other is looked for in
// $VESSLIN_CONFDIR, when set, then in /etc/vesslin, never in the current
// folder. The databases' paths start at the configuration's folder.
TEST_F(VesslinFiles, ReadConfigFindsTheNamedFile)
{
	const std::string name = "vesslin-unit-test.conf";
	// Skipped because the bare name with no VESSLIN_CONFDIR would otherwise find that file.
	if (access(("/etc/vesslin/" + name).c_str(), F_OK) == 0)
		GTEST_SKIP() << "this machine has an /etc/vesslin/" << name;
	ASSERT_EQ(mkdir((dir + "/conf").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
	put(dir + "/conf/" + name, "[database a]\nmodule = table\npath = a.table\n");
	// A file in the current folder, found only through "./", to show a bare name does not look
	// there.
	put(dir + "/" + name, "[database a]\nmodule = stanza\npath = cwd.stanza\n");
	struct Case {
		std::string name;
		const char *confdir;  // null: unset
		int rc;
		std::string got;  // the database opened, or the message
	};
	// read_config gives 1 when it reads a file and 0 when it does not. A relative name, as
	// "conf/...", gives database paths starting at "conf".
	const Case cases[] = {
		{"DIR/conf/" + name, nullptr, 1, "table DIR/conf/a.table"},
		{"conf/" + name, "DIR/empty", 1, "table conf/a.table"},
		{"./" + name, nullptr, 1, "stanza ./cwd.stanza"},
		{name, "DIR/conf", 1, "table DIR/conf/a.table"},
		{name, "conf", 1, "table conf/a.table"},
		{name, nullptr, 0, "vesslin: no " + name + " in /etc/vesslin\n"},
		{name, "", 0, "vesslin: no " + name + " in /etc/vesslin\n"},
		{name, "DIR/empty", 0, "vesslin: no " + name + " in DIR/empty or /etc/vesslin\n"},
		{"missing/" + name, "DIR/conf", 0, "vesslin: cannot read missing/" + name + ": No such file or directory\n"},
	};
	auto fill = [&](std::string s) {
		for (size_t at; (at = s.find("DIR")) != std::string::npos;)
			s.replace(at, 3, dir);
		return s;
	};
	char home[4096];
	ASSERT_NE(getcwd(home, sizeof home), nullptr);
	// Run from the test's folder so relative names resolve there; the old folder is restored at
	// the end.
	ASSERT_EQ(chdir(dir.c_str()), 0);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name + (c.confdir ? std::string(", VESSLIN_CONFDIR=") + c.confdir : ""));
		if (c.confdir)
			setenv("VESSLIN_CONFDIR", fill(c.confdir).c_str(), 1);
		else
			unsetenv("VESSLIN_CONFDIR");
		Config config;
		CaptureStderr();
		int rc = config.c->read_config(config.c, fill(c.name).c_str());
		std::string err = GetCapturedStderr();
		EXPECT_EQ(rc, c.rc);
		// On success the database "a" opened, otherwise the message printed.
		EXPECT_EQ(rc ? open_db(config.c, "a") : err, fill(c.got));
	}
	unsetenv("VESSLIN_CONFDIR");
	ASSERT_EQ(chdir(home), 0);
}

TEST_F(VesslinFiles, SavedFileLoadsBackTheSameRecords)
{
	// Format cases 5 and 6 (escapes, CRs and non-UTF-8 bytes; names in byte order), saved to real
	// files and loaded back.
	std::vector<Rec> records = format_cases[5].records;
	records.insert(records.end(), format_cases[6].records.begin(), format_cases[6].records.end());
	for (const char *module : modules) {
		SCOPED_TRACE(module);
		std::string path = dir + "/" + module;
		Db saved(module, path.c_str());
		store_all(saved.h, records);
		std::string err;
		EXPECT_EQ(call(saved->save, saved.h, err), 0);
		Db loaded(module, path.c_str());
		EXPECT_EQ(call(loaded->load, loaded.h, err), 0);
		EXPECT_EQ(dump(loaded.h), dump(saved.h));
	}
}

}  // namespace

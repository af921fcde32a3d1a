// porvane, run in a folder of the test's own with its own vesslin.conf
// (found there through $VESSLIN_CONFDIR): conversions both ways, its usage,
// each error report, where the configuration is found, failed saves that
// leave the old file whole, and root converting in another user's folder.
#include "folder_listing.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

using namespace harness;

namespace {

// The text every usage case expects on standard output. It goes to stdout even when a misused
// option also puts a message on stderr.
const std::string usage_text =
	"porvane <-f fromdb> <-t todb> [-h]\n"
	"porvane <--from fromdb> <--to todb> [--help]\n"
	"\tfromdb, todb - database modules to convert from/to\n"
	"\t-h, --help - this help message\n";

// Written into the test's folder by SetUp. The relative paths db.stanza and db.table resolve
// against the folder the configuration was found in, which is "." here.
const std::string conf =
	"# the test's databases\n"
	"[database stanza]\n"
	"module = stanza\n"
	"path = db.stanza\n"
	"\n"
	"[database table]\n"
	"module = table\n"
	"path = db.table\n";

// The same records in each module's own way of writing them.
const std::string canonical_stanza =
	"Definition: alpha/one\n"
	"Type: string\n"
	"Description: A value\n"
	" over two lines\n"
	"Default: \n"
	"\n"
	"Definition: beta\n"
	"Type: select\n"
	"Choices: a\\, b, c\tand\ttabs\n"
	"Extended: first\n"
	" .\n"
	" ..dot\n"
	" .\n"
	"\n"
	"Setting: alpha/one\n"
	"Owners: pkg\n"
	"Value: caf\xc3\xa9 \xff\n"
	"Flags: seen\n"
	"\n"
	"Setting: beta\n"
	"Value: b\n";
const std::string canonical_table =
	"D\talpha/one\tType=string\tDescription=A value\\nover two lines\tDefault=\n"
	"D\tbeta\tType=select\tChoices=a\\\\, b, c\\tand\\ttabs\tExtended=first\\n\\n.dot\\n\n"
	"S\talpha/one\tOwners=pkg\tValue=caf\xc3\xa9 \xff\tFlags=seen\n"
	"S\tbeta\tValue=b\n";

// Written by hand: settings first, names out of order, fields out of
// name order, a CR, bytes that are not UTF-8.
const std::string rich_table =
	"S\tz\tValue=last\n"
	"D\tzeta\tZ=1\tA=2\tM=line1\\nline2\\n\\n.\n"
	"D\tAlpha\tText=back\\\\slash\\ttab\r\n"
	"S\t\xc3\xa9t\xc3\xa9\tV=\xe9\xe8\n";
// Traced from rich_table: M's "\n\n." yields an empty line (" .") and a lone dot (" .."). The
// escaped backslash and tab become raw bytes, and the CR stays as a raw byte in both forms.
const std::string rich_stanza =
	"Definition: Alpha\n"
	"Text: back\\slash\ttab\r\n"
	"\n"
	"Definition: zeta\n"
	"Z: 1\n"
	"A: 2\n"
	"M: line1\n"
	" line2\n"
	" .\n"
	" ..\n"
	"\n"
	"Setting: z\n"
	"Value: last\n"
	"\n"
	"Setting: \xc3\xa9t\xc3\xa9\n"
	"V: \xe9\xe8\n";
// Converting rich_stanza back gives definitions first, then settings, each in byte order of their
// names (Alpha before zeta). Inside a record, the fields keep the order they were written in (Z,
// A, M).
const std::string rich_table_sorted =
	"D\tAlpha\tText=back\\\\slash\\ttab\r\n"
	"D\tzeta\tZ=1\tA=2\tM=line1\\nline2\\n\\n.\n"
	"S\tz\tValue=last\n"
	"S\t\xc3\xa9t\xc3\xa9\tV=\xe9\xe8\n";

// Reads the whole file in 64 KiB chunks. A file that cannot be opened reads as empty, so a missing
// file shows up as a mismatch in the caller's comparison.
std::string read_file(const std::string &path)
{
	std::string s;
	int fd = open(path.c_str(), O_RDONLY);
	char buf[65536];
	ssize_t n;
	while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	if (fd >= 0)
		close(fd);
	return s;
}

// Creates or truncates the file with mode 0644, less the process umask. A failed ASSERT here
// returns from this helper only, and the calling test goes on.
void write_file(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0) << path;
	ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
	close(fd);
}

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// Each test runs inside its own temporary folder. That folder is both the current folder and
// $VESSLIN_CONFDIR, and it holds the two-database conf.
class Porvane : public testing::Test {
protected:
	// The temporary folder whose path becomes dir.
	TempDir tmp;
	// home is the working folder from before the test, so TearDown can go back to it.
	std::string dir, home;

	// The order matters here. The folder is opened to 0755 so that tests running porvane as uid
	// 65534 can read it but not write to it. The old cwd is saved before chdir. The configuration
	// is then written with a relative path into the new folder.
	void SetUp() override
	{
		dir = tmp.path();
		ASSERT_FALSE(dir.empty());
		ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
		char cwd[4096];
		ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
		home = cwd;
		ASSERT_EQ(chdir(dir.c_str()), 0);
		// The current folder is never searched by itself.
		setenv("VESSLIN_CONFDIR", ".", 1);
		// Keeps a value set in the environment that runs the tests from reaching porvane.
		unsetenv("VESSLIN_DB");
		write_file("vesslin.conf", conf);
	}

	void TearDown() override
	{
		unsetenv("VESSLIN_CONFDIR");
		if (!home.empty() && chdir(home.c_str()) != 0)
			perror("chdir");
	}

	// Inside the private mount namespace: an /etc/vesslin of the test's own
	// over the system's. Empty, or why it could not be made.
	std::string own_etc_vesslin()
	{
		// Needs dir as the current folder, since "scratch" is relative. It can be called only once
		// per test, because a second mkdir of "scratch" fails.
		if (mkdir("scratch", 0755) != 0 || !overlay("/etc", dir + "/scratch"))
			return std::string("needs an overlay on /etc to write /etc/vesslin: ") + strerror(errno);
		if (!exists("/etc/vesslin") && mkdir("/etc/vesslin", 0755) != 0)
			return std::string("cannot make /etc/vesslin: ") + strerror(errno);
		return "";
	}

	// Prepends "porvane" as argv[0] and runs the program from the harness with the given options.
	static Result run(const std::vector<std::string> &args, const Options &opt = {})
	{
		std::vector<std::string> argv{"porvane"};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_file(porvane(), argv, opt);
	}
};

// err is the exact stderr expected, and "" means none.
struct UsageCase {
	std::vector<std::string> args;
	const char *err;
};

// Nothing is opened: the destination is not written.
TEST_F(Porvane, UsageOnStandardOutput)
{
	write_file("db.stanza", canonical_stanza);
	// In every row porvane lacks -f or -t, sees a help flag, or hits an option error. Each row
	// still prints the usage and exits 0. "--to=table" alone and "--from stanza extra" are missing
	// the other database.
	const UsageCase cases[] = {
		{{}, ""},
		{{"-f", "stanza"}, ""},
		{{"-t", "table"}, ""},
		{{"--from", "stanza", "extra"}, ""},
		{{"--to=table"}, ""},
		{{"-f", "stanza", "-t", "table", "-h"}, ""},
		{{"--help", "-f", "stanza", "-t", "table"}, ""},
		{{"-t", "table", "-f"}, "porvane: option requires an argument -- 'f'\n"},
		{{"-f", "stanza", "--to"}, "porvane: option '--to' requires an argument\n"},
		{{"-x", "-f", "stanza"}, "porvane: invalid option -- 'x'\n"},
	};
	for (const UsageCase &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		Result r = run(c.args);
		EXPECT_EQ(r.out, usage_text);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 0);
		// A usage run must not create the destination, even though a readable source exists.
		EXPECT_FALSE(exists("db.table"));
	}
}

// Started without standard descriptors: the usage to a closed stdout is a
// write error; a conversion writes its database only where it belongs.
TEST_F(Porvane, ClosedStandardDescriptors)
{
	write_file("db.stanza", canonical_stanza);
	Options opt;
	// The harness closes the descriptors whose bits are set before exec. Bit 1 closes only stdout,
	// so writing the help fails and porvane exits 1.
	opt.start_closed = 1 << 1;
	Result r = run({"-h"}, opt);
	EXPECT_EQ(r.err, "porvane: write error: Bad file descriptor\n");
	EXPECT_EQ(r.status, 1);
	// All three standard descriptors are closed here, so files porvane opens can get numbers 0–2.
	// The checks show that the converted text still lands in db.table and the source is untouched.
	// stderr is not compared, because it is closed.
	opt.start_closed = 7;
	r = run({"-f", "stanza", "-t", "table"}, opt);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("db.table"), canonical_table);
	EXPECT_EQ(read_file("db.stanza"), canonical_stanza);
}

// what labels the case in SCOPED_TRACE. source_file may equal destination_file for an in-place
// conversion. An empty source_file means no source is written.
struct ConversionCase {
	const char *what;
	std::vector<std::string> args;
	std::string source_file, source, destination_file, expected;
	mode_t umask = 022;  // porvane runs under it
	// With mode set, the destination is deleted and not pre-filled, so the new file's mode shows
	// 0666 less the umask. For example, 0666 & ~022 = 0644, and 0666 & ~027 = 0640.
	mode_t mode = 0;     // set: the destination is new, made with this mode
};

const ConversionCase conversion_cases[] = {
	{"canonical stanza to table", {"-f", "stanza", "-t", "table"},
	 "db.stanza", canonical_stanza, "db.table", canonical_table},
	{"and back", {"--from", "table", "--to", "stanza"}, "db.table", canonical_table, "db.stanza", canonical_stanza},
	{"a file written by hand", {"--to", "stanza", "--from", "table"}, "db.table", rich_table, "db.stanza", rich_stanza},
	{"and back", {"-t", "table", "--from", "stanza"}, "db.stanza", rich_stanza, "db.table", rich_table_sorted},
	{"an unknown option and other arguments ignored, the last -f taken",
	 {"-x", "-f", "table", "extra", "-f", "stanza", "-t", "table"}, "db.stanza", canonical_stanza, "db.table",
	 canonical_table},
	{"an empty source", {"-f", "stanza", "-t", "table"}, "db.stanza", "", "db.table", ""},
	{"a database into itself", {"-f", "stanza", "-t", "stanza"}, "db.stanza", canonical_stanza, "db.stanza",
	 canonical_stanza},
	{"a new file, under umask 022", {"-f", "stanza", "-t", "table"}, "db.stanza", canonical_stanza, "db.table",
	 canonical_table, 022, 0644},
	{"a new file, under umask 027", {"-f", "table", "-t", "stanza"}, "db.table", canonical_table, "db.stanza",
	 canonical_stanza, 027, 0640},
};

// For each case: start from a folder with neither database, write the source, and fill an existing
// destination with text that must disappear. Then run under the case's umask and check the
// destination's text and mode, that the source is unchanged, and that no stray file is left
// behind.
TEST_F(Porvane, ConvertsWithoutLoss)
{
	for (const ConversionCase &c : conversion_cases) {
		SCOPED_TRACE(c.what);
		unlink("db.stanza");
		unlink("db.table");
		if (!c.source_file.empty())
			write_file(c.source_file, c.source);
		if (c.destination_file != c.source_file && !c.mode)
			write_file(c.destination_file, "old contents, replaced\n");
		// Set in this process before the run so the child inherits it. The old umask is restored
		// right after, so later cases and tests see the usual one.
		mode_t was = umask(c.umask);
		Result r = run(c.args);
		umask(was);
		EXPECT_EQ(r.out, "");
		// Only the case starting with "-x" expects a message. Every other case must stay silent on
		// stderr.
		EXPECT_EQ(r.err, c.args[0] == "-x" ? "porvane: invalid option -- 'x'\n" : "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(c.destination_file), c.expected);
		struct stat st {};
		if (c.mode && stat(c.destination_file.c_str(), &st) == 0)
			EXPECT_EQ(st.st_mode & 07777, c.mode);
		if (!c.source_file.empty())
			EXPECT_EQ(read_file(c.source_file), c.source);
		// The folder must hold exactly the configuration and the databases. Any temporary file
		// left by a save would show up here.
		std::vector<std::string> files{"vesslin.conf", c.destination_file};
		if (!c.source_file.empty() && c.source_file != c.destination_file)
			files.push_back(c.source_file);
		std::sort(files.begin(), files.end());
		EXPECT_EQ(listing("."), files);
	}
}

// err is the exact stderr. Every case also expects status 1 and no change on disk.
struct ErrorCase {
	const char *what;
	std::string conf;  // none: no vesslin.conf at all
	std::vector<std::string> args;
	const char *err;
};

const char *const errors_conf = "[database stanza]\nmodule = stanza\npath = db.stanza\n"
				"[database table]\nmodule = table\npath = db.table\n"
				"[database dbm]\nmodule = dbm\npath = db.dbm\n"
				"[database nopath]\nmodule = table\n"
				"[database folder]\nmodule = table\npath = folder\n"
				"[database lost]\nmodule = table\npath = missing/db.table\n"
				"[database bad]\nmodule = stanza\npath = bad.stanza\n"
				"[database cut-stanza]\nmodule = stanza\npath = cut.stanza\n"
				"[database cut-table]\nmodule = table\npath = cut.table\n"
				"[database cut-escape]\nmodule = table\npath = cut-escape.table\n"
				"[database nul-stanza]\nmodule = stanza\npath = nul.stanza\n"
				"[database nul-table]\nmodule = table\npath = nul.table\n"
				"[database line-end]\nmodule = table\npath = line-end.table\n"
				"[database escape]\nmodule = table\npath = escape.table\n"
				"[database field]\nmodule = stanza\npath = field.stanza\n"
				"[database gone]\nmodule = stanza\npath = gone.stanza\n"
				"[database link]\nmodule = table\npath = link.table\n"
				"[database via]\nmodule = table\npath = folder-link/link.table\n";

// Sources cut short, or with bytes that no name may hold.
const std::pair<const char *, std::string> bad_sources[] = {
	{"cut.stanza", "Definition: alpha/one\nType: string\n\nDefinition: beta\nTy"},
	{"cut.table", "D\talpha/one\tType=string\nD\tbeta\tTy"},
	{"cut-escape.table", "D\talpha/one\tDescription=A value\\"},
	{"nul.stanza", "Definition: a\nX: 1\n\nSetting: a" + std::string(1, '\0') + "b\nValue: 1\n"},
	{"nul.table", "D\ta" + std::string(1, '\0') + "b\tX=1\n"},
	{"line-end.table", "D\tok\tX=1\nS\ta\\nb\tValue=1\n"},
	{"escape.table", "D\ta\\rb\tX=1\n"},
	{"field.stanza", "Definition: a\nX\xff: 1\n"},
};

// The first two cases check reading the configuration. The rest check opening the first or second
// database, loading the source, and saving the destination. Each message names the file and line
// where it applies.
const ErrorCase error_cases[] = {
	{"no configuration", "", {"-f", "stanza", "-t", "table"},
	 "vesslin: no vesslin.conf in . or /etc/vesslin\n"
	 "vesslin-porvane:89 (main): Error reading configuration information\n"},
	{"a malformed configuration", "[database stanza]\nmodule: stanza\n", {"-f", "stanza", "-t", "table"},
	 "vesslin: ./vesslin.conf:2: expected \"key = value\"\n"
	 "vesslin-porvane:89 (main): Error reading configuration information\n"},
	{"an unknown source", errors_conf, {"-f", "nope", "-t", "table"},
	 "vesslin: no database \"nope\" in ./vesslin.conf\n"
	 "vesslin-porvane:94 (main): Cannot initialize first Vesslin database\n"},
	{"a source without a path", errors_conf, {"-f", "nopath", "-t", "table"},
	 "vesslin: ./vesslin.conf:10: database \"nopath\" has no path\n"
	 "vesslin-porvane:94 (main): Cannot initialize first Vesslin database\n"},
	{"an unknown destination", errors_conf, {"-f", "stanza", "-t", "Table"},
	 "vesslin: no database \"Table\" in ./vesslin.conf\n"
	 "vesslin-porvane:97 (main): Cannot initialize second Vesslin database\n"},
	{"a destination of an unknown module", errors_conf, {"-f", "stanza", "-t", "dbm"},
	 "vesslin: ./vesslin.conf:8: database \"dbm\": unknown module \"dbm\" (known: stanza, table)\n"
	 "vesslin-porvane:97 (main): Cannot initialize second Vesslin database\n"},
	{"a malformed source", errors_conf, {"-f", "bad", "-t", "table"},
	 "vesslin: ./bad.stanza:5: a line starting with a space continues a field\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a folder as the source", errors_conf, {"-f", "folder", "-t", "table"},
	 "vesslin: cannot load ./folder: Is a directory\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a folder as the destination", errors_conf, {"-f", "stanza", "-t", "folder"},
	 "vesslin: cannot save ./folder: Is a directory\n"
	 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n"},
	{"the destination's folder missing", errors_conf, {"-f", "stanza", "-t", "lost"},
	 "vesslin: cannot save ./missing/db.table: No such file or directory\n"
	 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n"},
	{"a stanza source cut short", errors_conf, {"-f", "cut-stanza", "-t", "table"},
	 "vesslin: ./cut.stanza:5: expected \"Field: value\"\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a table source cut short", errors_conf, {"-f", "cut-table", "-t", "stanza"},
	 "vesslin: ./cut.table:2: expected \"field=value\"\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a table source cut after a backslash", errors_conf, {"-f", "cut-escape", "-t", "stanza"},
	 "vesslin: ./cut-escape.table:1: a backslash at the end of a name or value\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a NUL byte in a stanza name", errors_conf, {"-f", "nul-stanza", "-t", "table"},
	 "vesslin: ./nul.stanza:4: a NUL byte\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a NUL byte in a table name", errors_conf, {"-f", "nul-table", "-t", "stanza"},
	 "vesslin: ./nul.table:1: a NUL byte\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a line end escaped in a table name", errors_conf, {"-f", "line-end", "-t", "stanza"},
	 "vesslin: ./line-end.table:2: the name holds a line end\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"an unknown escape in a table name", errors_conf, {"-f", "escape", "-t", "stanza"},
	 "vesslin: ./escape.table:1: unknown escape \"\\r\"\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a byte no field name may hold", errors_conf, {"-f", "field", "-t", "table"},
	 "vesslin: ./field.stanza:2: expected \"Field: value\"\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a source that is not there", errors_conf, {"-f", "gone", "-t", "table"},
	 "vesslin: cannot load ./gone.stanza: No such file or directory\n"
	 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	{"a destination behind a symbolic link", errors_conf, {"-f", "stanza", "-t", "link"},
	 "vesslin: cannot save ./link.table: it is a symbolic link\n"
	 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n"},
	{"a destination behind a symbolic link, in a folder behind one", errors_conf, {"-f", "stanza", "-t", "via"},
	 "vesslin: cannot save ./folder-link/link.table: it is a symbolic link\n"
	 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n"},
};

// Every file is left as it was, and nothing is added.
TEST_F(Porvane, ErrorReports)
{
	// The "no configuration" case expects both places to lack a vesslin.conf, so an /etc/vesslin
	// on this machine would change the outcome.
	if (exists("/etc/vesslin/vesslin.conf"))
		GTEST_SKIP() << "this machine has an /etc/vesslin/vesslin.conf of its own";
	write_file("db.stanza", canonical_stanza);
	write_file("db.table", "D\told\n");
	write_file("bad.stanza", "Definition: a\nX: 1\n\nDefinition: b\n continued\n");
	ASSERT_EQ(mkdir("folder", 0755), 0);
	for (const auto &[name, text] : bad_sources)
		write_file(name, text);
	// link.table points at db.table. folder-link points back at this folder, so
	// folder-link/link.table reaches the same link through a linked folder.
	ASSERT_EQ(symlink("db.table", "link.table"), 0);
	ASSERT_EQ(symlink(".", "folder-link"), 0);
	for (const ErrorCase &c : error_cases) {
		SCOPED_TRACE(c.what);
		// Removed and rewritten for each case, so a case with an empty conf runs with no
		// configuration at all.
		unlink("vesslin.conf");
		if (!c.conf.empty())
			write_file("vesslin.conf", c.conf);
		// Taken after the configuration is in place, so the run itself must neither add nor remove
		// a name.
		std::vector<std::string> before = listing(".");
		Result r = run(c.args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(listing("."), before);
		// folder must stay empty, including when it is the destination that cannot be saved.
		EXPECT_EQ(listing("folder"), std::vector<std::string>{});
		// db.table is the target of link.table, so this also shows that the refused link was not
		// written through.
		EXPECT_EQ(read_file("db.table"), "D\told\n");
		EXPECT_EQ(read_file("db.stanza"), canonical_stanza);
	}
}

// The configuration is looked for in $VESSLIN_CONFDIR, then /etc/vesslin,
// never in the current folder; the first found is read, and its databases'
// paths start at its folder. Each place's configuration converts a source
// of its own.
TEST_F(Porvane, FindsTheConfigurationInOrder)
{
	// Gives /etc an overlay of the test's own, so writing /etc/vesslin leaves the machine's /etc
	// alone.
	MountNamespace ns;
	SKIP_UNLESS_MOUNTNS(ns);
	if (std::string why = own_etc_vesslin(); !why.empty())
		GTEST_SKIP() << why;
	ASSERT_EQ(mkdir("confdir", 0755), 0);
	ASSERT_EQ(mkdir("cwd", 0755), 0);
	// Entered after own_etc_vesslin, which needs the test folder as cwd for "scratch". From here
	// on, places[1] is the current folder.
	ASSERT_EQ(chdir("cwd"), 0);
	const std::string places[] = {dir + "/confdir", dir + "/cwd", "/etc/vesslin"};
	struct Case {
		bool in[3];           // which places hold a vesslin.conf
		bool confdir_set;     // whether VESSLIN_CONFDIR names the first place
		int read;             // the place whose configuration is read, or -1
	};
	// Reading the rows: a set $VESSLIN_CONFDIR that holds a file wins (row 1). Otherwise
	// /etc/vesslin is used (rows 2–5), even when the current folder or an unset confdir folder has
	// one. Without /etc/vesslin, nothing is found (rows 6–7).
	const Case cases[] = {
		{{true, true, true}, true, 0},
		{{false, true, true}, true, 2},
		{{true, true, true}, false, 2},
		{{false, false, true}, true, 2},
		{{true, false, true}, false, 2},
		{{true, true, false}, false, -1},
		{{false, true, false}, true, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.in) + (c.confdir_set ? " VESSLIN_CONFDIR set" : ""));
		for (int i = 0; i < 3; i++) {
			unlink((places[i] + "/vesslin.conf").c_str());
			unlink((places[i] + "/out.stanza").c_str());
			// Each place's source carries its own index, so the output shows which configuration
			// was read. Its relative paths put out.stanza beside that configuration.
			write_file(places[i] + "/src.table", "D\tfrom place " + std::to_string(i) + "\n");
			if (c.in[i])
				write_file(places[i] + "/vesslin.conf",
					   "[database from]\nmodule = table\npath = src.table\n"
					   "[database to]\nmodule = stanza\npath = out.stanza\n");
		}
		if (c.confdir_set)
			setenv("VESSLIN_CONFDIR", places[0].c_str(), 1);
		else
			unsetenv("VESSLIN_CONFDIR");
		Result r = run({"-f", "from", "-t", "to"});
		// The message lists only the places searched: the confdir folder when the variable is set,
		// then /etc/vesslin.
		std::string none = "vesslin: no vesslin.conf in " + (c.confdir_set ? places[0] + " or " : "") +
				   "/etc/vesslin\n"
				   "vesslin-porvane:89 (main): Error reading configuration information\n";
		EXPECT_EQ(r.err, c.read < 0 ? none : "");
		EXPECT_EQ(r.status, c.read < 0 ? 1 : 0);
		for (int i = 0; i < 3; i++)
			if (i == c.read)
				EXPECT_EQ(read_file(places[i] + "/out.stanza"),
					  "Definition: from place " + std::to_string(i) + "\n");
			else
				EXPECT_FALSE(exists(places[i] + "/out.stanza")) << places[i];
	}
}

// Root converts with its own configuration, in /etc/vesslin, into a
// database kept in a folder of another user, nobody, who has planted files
// there: a configuration of its own in the current folder (naming a
// root-only source and a destination of its own), a symbolic link to a
// set-user-ID program at the destination's name, an old destination with
// set-user-ID, set-group-ID and sticky bits, a FIFO or a socket at the
// destination's name, each of them open at the other end. The new database
// is root's, with the mode 0666 less the umask, unless an old regular file
// gives its own.
TEST_F(Porvane, RootInAFolderOfAnotherUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to give a folder to another user";
	MountNamespace ns;
	SKIP_UNLESS_MOUNTNS(ns);
	if (std::string why = own_etc_vesslin(); !why.empty())
		GTEST_SKIP() << why;
	const std::string root = dir + "/root", nobody = dir + "/nobody";
	const std::string program = root + "/program", destination = nobody + "/db.stanza";
	// Root's configuration names absolute paths: a source in root's 0700 folder, and a destination
	// in nobody's folder.
	write_file("/etc/vesslin/vesslin.conf", "[database from]\nmodule = table\npath = " + root + "/src.table\n" +
							"[database to]\nmodule = stanza\npath = " + destination + "\n");
	ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
	write_file(root + "/src.table", "D\tfrom root\n");
	write_file(root + "/secret.table", "S\tsecret\tValue=root only\n");
	write_file(program, "#!/bin/sh\n");
	ASSERT_EQ(chmod(program.c_str(), 04755), 0);
	ASSERT_EQ(mkdir(nobody.c_str(), 0755), 0);
	ASSERT_EQ(chown(nobody.c_str(), 65534, 65534), 0);
	// Written into the folder porvane runs in. If it were read, it would copy secret.table into
	// stolen.stanza there. The listing check below shows no stolen.stanza appears.
	write_file(nobody + "/vesslin.conf", "[database from]\nmodule = table\npath = " + root + "/secret.table\n" +
						     "[database to]\nmodule = stanza\npath = stolen.stanza\n");
	ASSERT_EQ(chown((nobody + "/vesslin.conf").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chdir(nobody.c_str()), 0);
	// Leaves /etc/vesslin as the only place searched.
	unsetenv("VESSLIN_CONFDIR");

	enum class Plant { nothing, link_to_program, old_file_with_special_bits, fifo, socket };
	struct Case {
		const char *what;
		Plant plant;
		std::string err;
		// A mode of 0 skips the mode check. owner is checked as both uid and gid, and 0 means
		// root.
		mode_t mode;  // of the destination afterwards, with its type
		uid_t owner;
	};
	const Case cases[] = {
		{"a configuration in the current folder", Plant::nothing, "", 0, 0},
		{"a link to a set-user-ID program at the destination's name", Plant::link_to_program,
		 "vesslin: cannot save " + destination + ": it is a symbolic link\n"
		 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n",
		 S_IFLNK | 0777, 65534},
		{"an old destination with set-user-ID, set-group-ID and sticky bits",
		 Plant::old_file_with_special_bits, "", S_IFREG | 0755, 65534},
		{"a FIFO at the destination's name, read by its owner", Plant::fifo, "", S_IFREG | 0640, 0},
		{"a socket at the destination's name, listened on by its owner", Plant::socket, "", S_IFREG | 0640, 0},
	};
	// 027 makes a new destination 0640 (0666 & ~027). The FIFO and socket rows expect that mode.
	// The old-file row expects 0755, its own mode less the special bits.
	const mode_t was = umask(027);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unlink(destination.c_str());
		// The other end, which must get nothing.
		int fifo = -1, listener = -1;
		if (c.plant == Plant::fifo) {
			ASSERT_EQ(mkfifo(destination.c_str(), 0666), 0);
			ASSERT_EQ(chown(destination.c_str(), 65534, 65534), 0);
			// Opened non-blocking, so this returns without a writer. It is then the reader that
			// must not receive the database.
			fifo = open(destination.c_str(), O_RDONLY | O_NONBLOCK);
			ASSERT_GE(fifo, 0);
		}
		if (c.plant == Plant::socket) {
			listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
			sockaddr_un name{};
			name.sun_family = AF_UNIX;
			// sun_path is zeroed, so a path shorter than the array stays NUL-terminated.
			ASSERT_LT(destination.size(), sizeof name.sun_path);
			memcpy(name.sun_path, destination.c_str(), destination.size());
			ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&name), sizeof name), 0);
			ASSERT_EQ(listen(listener, 1), 0);
			ASSERT_EQ(chown(destination.c_str(), 65534, 65534), 0);
			// With 0777, the socket would accept a connection from anyone, porvane included.
			ASSERT_EQ(chmod(destination.c_str(), 0777), 0);
		}
		if (c.plant == Plant::link_to_program) {
			ASSERT_EQ(symlink(program.c_str(), destination.c_str()), 0);
			ASSERT_EQ(lchown(destination.c_str(), 65534, 65534), 0);
		}
		if (c.plant == Plant::old_file_with_special_bits) {
			write_file(destination, "Definition: old\n");
			ASSERT_EQ(chown(destination.c_str(), 65534, 65534), 0);
			ASSERT_EQ(chmod(destination.c_str(), 07755), 0);
		}
		Options opt;
		// Opening a FIFO or connecting to a socket could block. The timeout turns a hang into a
		// failed check on timed_out instead of a stuck test.
		opt.timeout_ms = 10000;
		Result r = run({"-f", "from", "-t", "to"}, opt);
		EXPECT_FALSE(r.timed_out);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
		char got[64];
		if (fifo >= 0) {
			// Both 0 (end of file once the FIFO is gone) and -1 (nothing available) pass. Any
			// bytes read fail the check.
			EXPECT_LE(read(fifo, got, sizeof got), 0) << "written through the FIFO";
			close(fifo);
		}
		if (listener >= 0) {
			// The listener is non-blocking, so accept fails at once unless porvane connected.
			EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "connected to the socket";
			close(listener);
		}
		struct stat st {};
		EXPECT_EQ(lstat(destination.c_str(), &st), 0) << "no destination";
		// A refused link still points at the program, so reading the destination reads the program
		// itself.
		if (c.plant == Plant::link_to_program)
			EXPECT_EQ(read_file(destination), "#!/bin/sh\n");
		else
			EXPECT_EQ(read_file(destination), "Definition: from root\n");
		if (c.mode)
			EXPECT_EQ(st.st_mode, c.mode) << std::oct << st.st_mode;
		EXPECT_EQ(st.st_uid, c.owner);
		EXPECT_EQ(st.st_gid, c.owner);
		// Only the planted destination and nobody's configuration remain, so no temporary or
		// stolen file is left here.
		EXPECT_EQ(listing("."), (std::vector<std::string>{"db.stanza", "vesslin.conf"}));
		EXPECT_EQ(listing(root), (std::vector<std::string>{"program", "secret.table", "src.table"}));
		// The program keeps its set-user-ID mode, root owner and content in every case, so nothing
		// was written through the link.
		ASSERT_EQ(stat(program.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode, S_IFREG | 04755) << std::oct << st.st_mode;
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(read_file(program), "#!/bin/sh\n");
	}
	umask(was);
}

// A FIFO as the source is no database: refused at once, without waiting
// for a writer.
TEST_F(Porvane, FifoSourceRefusedAtOnce)
{
	ASSERT_EQ(mkfifo("db.stanza", 0644), 0);
	write_file("db.table", "D\told\n");
	Options opt;
	// Opening a FIFO for reading waits for a writer. Without an up-front refusal, the run would
	// hit this timeout.
	opt.timeout_ms = 10000;
	Result r = run({"-f", "stanza", "-t", "table"}, opt);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.err, "vesslin: cannot load ./db.stanza: not a regular file\n"
			 "vesslin-porvane:99 (main): Cannot load first Vesslin database\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("db.table"), "D\told\n");
}

// As a user who may read the folder but not write to it: the source
// cannot be read, or the destination cannot be replaced.
TEST_F(Porvane, UnprivilegedUserChangesNothing)
{
	// Runs as uid and gid 65534 in the root-owned 0755 folder. That user may read there but may
	// not create a file.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run porvane as another user";
	write_file("db.stanza", canonical_stanza);
	write_file("db.table", "D\told\n");
	struct Case {
		mode_t source_mode;
		const char *err;
	};
	// In the first row the source is readable, so loading succeeds and the save fails. In the
	// second row the source is 0600, so loading fails first.
	const Case cases[] = {
		{0644, "vesslin: cannot save ./db.table: Permission denied\n"
		       "vesslin-porvane:111 (main): Cannot save second Vesslin database\n"},
		{0600, "vesslin: cannot load ./db.stanza: Permission denied\n"
		       "vesslin-porvane:99 (main): Cannot load first Vesslin database\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.source_mode);
		ASSERT_EQ(chmod("db.stanza", c.source_mode), 0);
		// vesslin.conf, written 0644 by SetUp, stays readable to this user, so both rows get past
		// the configuration.
		Result r = run_file_as_user(65534, 65534, porvane(), {"porvane", "-f", "stanza", "-t", "table"});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(read_file("db.table"), "D\told\n");
		EXPECT_EQ(listing("."), (std::vector<std::string>{"db.stanza", "db.table", "vesslin.conf"}));
	}
}

// A configuration that cannot be read is reported as such; no other place
// is tried instead.
TEST_F(Porvane, UnreadableConfiguration)
{
	// Needs root both to make a file unreadable to another user and to run porvane as that user.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run porvane as another user";
	write_file("db.stanza", canonical_stanza);
	write_file("db.table", "D\told\n");
	struct Case {
		const char *what;
		bool folder;     // a folder in the place of vesslin.conf
		bool as_nobody;  // run by a user who may not read it
		const char *err;
	};
	const Case cases[] = {
		{"unreadable to the user", false, true,
		 "vesslin: cannot read ./vesslin.conf: Permission denied\n"
		 "vesslin-porvane:89 (main): Error reading configuration information\n"},
		{"a folder in its place", true, false,
		 "vesslin: cannot read ./vesslin.conf: Is a directory\n"
		 "vesslin-porvane:89 (main): Error reading configuration information\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unlink("vesslin.conf");
		if (c.folder)
			ASSERT_EQ(mkdir("vesslin.conf", 0755), 0);
		else
			write_file("vesslin.conf", conf);
		// A root-owned 0600 file can be read by root but not by uid 65534. The folder row runs as
		// root and still fails, because the file is a directory.
		ASSERT_EQ(chmod("vesslin.conf", c.folder ? 0755 : 0600), 0);
		std::vector<std::string> argv{"porvane", "-f", "stanza", "-t", "table"};
		Result r = c.as_nobody ? run_file_as_user(65534, 65534, porvane(), argv) : run_file(porvane(), argv);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(read_file("db.table"), "D\told\n");
		EXPECT_EQ(read_file("db.stanza"), canonical_stanza);
		EXPECT_EQ(listing("."), (std::vector<std::string>{"db.stanza", "db.table", "vesslin.conf"}));
		// Removes the folder left by the folder row. After a regular file, rmdir fails and changes
		// nothing.
		rmdir("vesslin.conf");
	}
}

// The destination on a filesystem too small for the new contents.
TEST_F(Porvane, FullFilesystemChangesNothing)
{
	MountNamespace ns;
	SKIP_UNLESS_MOUNTNS(ns);
	ASSERT_EQ(mkdir("small", 0755), 0);
	// A 64 KiB tmpfs. Each of the 2000 settings below comes to about 120 bytes in table form,
	// roughly 240 KB in all, so the save cannot fit.
	ASSERT_TRUE(ns.mount_tmpfs(dir + "/small", 64 * 1024));
	write_file("vesslin.conf", conf + "[database small]\nmodule = table\npath = small/db.table\n");
	write_file("small/db.table", "D\told\n");
	std::string source;
	for (int i = 0; i < 2000; i++)
		source += "Setting: setting/" + std::to_string(i) + "\nValue: " + std::string(100, 'v') + "\n\n";
	write_file("db.stanza", source);
	Result r = run({"-f", "stanza", "-t", "small"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "vesslin: cannot save ./small/db.table: No space left on device\n"
			 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n");
	EXPECT_EQ(r.status, 1);
	// The old file keeps its contents, and no partial temporary file remains beside it.
	EXPECT_EQ(read_file("small/db.table"), "D\told\n");
	EXPECT_EQ(listing("small"), std::vector<std::string>{"db.table"});
}

#ifdef DIRSYNC_FAILS_FS
// The file system whose folders fail to sync, mounted on a folder for as
// long as this lives.
class DirsyncFailsFs {
public:
	// Records the mount point's device before starting the FUSE program. It then polls every 20 ms
	// for up to 500 times, about 10 s, until the device differs, which means the mount is in
	// place. why_not_ stays empty only on that success.
	DirsyncFailsFs(const std::string &backing, const std::string &mountpoint) : mountpoint_(mountpoint)
	{
		struct stat below, at;
		if (stat(mountpoint.c_str(), &below) != 0) {
			why_not_ = "no mount point";
			return;
		}
		pid_ = fork();
		if (pid_ == 0) {
			// Runs only in the child. _exit(127) reports an exec that failed without running the
			// parent's destructors twice.
			execl(DIRSYNC_FAILS_FS, DIRSYNC_FAILS_FS, backing.c_str(), mountpoint.c_str(), nullptr);
			_exit(127);
		}
		for (int i = 0; i < 500; i++) {
			if (stat(mountpoint.c_str(), &at) == 0 && at.st_dev != below.st_dev)
				return;
			int status;
			// The child ended before mounting. pid_ -1 stops the destructor from signalling a
			// reaped process.
			if (waitpid(pid_, &status, WNOHANG) == pid_) {
				pid_ = -1;
				break;
			}
			usleep(20000);
		}
		why_not_ = "the FUSE file system did not mount (needs /dev/fuse and root)";
	}
	// Nothing to stop when no child was started or it has already been reaped. A child that is
	// still running after a failed mount is stopped here too.
	~DirsyncFailsFs()
	{
		if (pid_ <= 0)
			return;
		// SIGTERM unmounts it; one that does not end is unmounted and killed.
		kill(pid_, SIGTERM);
		int status;
		for (int i = 0; i < 500; i++) {
			if (waitpid(pid_, &status, WNOHANG) == pid_)
				return;
			usleep(20000);
		}
		// MNT_DETACH detaches the mount even while it is busy, so the mount point can be removed
		// afterwards.
		umount2(mountpoint_.c_str(), MNT_DETACH);
		kill(pid_, SIGKILL);
		waitpid(pid_, &status, 0);
	}
	// Empty when the file system is mounted. Otherwise it holds the reason, for the skip message.
	const std::string &why_not() const { return why_not_; }

private:
	std::string mountpoint_, why_not_;
	pid_t pid_ = -1;
};
#endif

// The folder's sync after the rename fails: the new file is in place, but
// not known to be on the disk, and the run says so.
TEST_F(Porvane, FailedSyncOfTheFolderIsReported)
{
#ifndef DIRSYNC_FAILS_FS
	GTEST_SKIP() << "built without FUSE's library (libfuse3-dev), for a folder that fails to sync";
#else
	ASSERT_EQ(mkdir("backing", 0755), 0);
	ASSERT_EQ(mkdir("fused", 0755), 0);
	write_file("backing/db.table", "D\told\n");
	write_file("db.stanza", canonical_stanza);
	write_file("vesslin.conf", conf + "[database fused]\nmodule = table\npath = fused/db.table\n");
	// Mounted after the files are written. backing/db.table shows through as fused/db.table, and
	// the mount is taken down when fs goes out of scope.
	DirsyncFailsFs fs(dir + "/backing", dir + "/fused");
	if (!fs.why_not().empty())
		GTEST_SKIP() << fs.why_not();
	Result r = run({"-f", "stanza", "-t", "fused"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "vesslin: cannot sync ./fused: Input/output error\n"
			 "vesslin-porvane:111 (main): Cannot save second Vesslin database\n");
	EXPECT_EQ(r.status, 1);
	// The save's rename took effect, since backing holds the new table. Only the sync was
	// reported, with status 1, and no temporary file remained.
	EXPECT_EQ(read_file("backing/db.table"), canonical_table);
	EXPECT_EQ(listing("backing"), std::vector<std::string>{"db.table"});
#endif
}

// A database directly under the root folder: "/" is synced after the
// rename, and a failed sync there is reported. strace makes the sync of
// "/" fail (and only that one) and shows which folder was synced.
TEST_F(Porvane, DatabaseDirectlyUnderTheRoot)
{
	SKIP_IF_EMULATED("strace would see the emulator's calls, not the program's");
	if (shell("command -v strace").status != 0)
		GTEST_SKIP() << "needs strace (tests/setup installs it)";
	if (access("/", W_OK) != 0)
		GTEST_SKIP() << "needs to write a file in /";
	// The pid in the name keeps parallel runs from sharing a file in /.
	const std::string path = "/marlet-porvane-" + std::to_string(getpid()) + ".table";
	write_file("db.stanza", canonical_stanza);
	write_file("vesslin.conf", conf + "[database root]\nmodule = table\npath = " + path + "\n");
	const struct Row {
		bool sync_fails;
		const char *err;
		int status;
	} rows[] = {
		{false, "", 0},
		{true, "vesslin: cannot sync /: Input/output error\n"
		       "vesslin-porvane:111 (main): Cannot save second Vesslin database\n", 1},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.sync_fails ? "the sync fails" : "the sync succeeds");
		// -P / limits the trace, and the injection, to calls on a descriptor for "/". -y prints
		// each descriptor with its path, so a sync of / appears as "</>)". -f follows child
		// processes, and -o writes the trace to the file "trace" in the test folder.
		std::vector<std::string> argv{"strace", "-f", "-qq", "-y", "-o", "trace", "-P", "/", "-e", "trace=fsync"};
		if (row.sync_fails)
			argv.insert(argv.end(), {"-e", "inject=fsync:error=EIO"});
		argv.insert(argv.end(), {porvane(), "-f", "stanza", "-t", "root"});
		Result r;
		{
			// LeakSanitizer does not work under ptrace, and its complaint would change stderr and
			// the status. The variable is restored when the block ends.
			ScopedEnv no_leak_check("ASAN_OPTIONS", "detect_leaks=0");
			r = run_file("/usr/bin/strace", argv);
		}
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
		// In both rows the trace must show an fsync on "/", so the root folder is synced after the
		// rename.
		EXPECT_NE(read_file("trace").find("</>)"), std::string::npos) << read_file("trace");
		// Even when the sync fails, the new table is already in place. The file is removed so the
		// next row, and the machine, start without it.
		EXPECT_EQ(read_file(path), canonical_table);
		unlink(path.c_str());
	}
}

}  // namespace

// A database handle: its operations, and its file read in and written out
// whole through its module.
#include "vesslin-internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace vesslin {

static Database &of(vesslin_database *db) { return *reinterpret_cast<Database *>(db); }

int read_file(const char *path, Vec<char> &out)
{
	// Not blocking on a FIFO put in the file's place.
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return errno == ENOENT ? 1 : -1;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st))
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
	out.size = 0;
	while (!err) {
		if (!out.reserve(out.size + 65536)) {
			err = ENOMEM;
			break;
		}
		ssize_t n = read(fd, out.items + out.size, out.capacity - out.size);
		if (n < 0 && errno != EINTR)
			err = errno;
		if (n == 0)
			break;
		if (n > 0)
			out.size += n;
	}
	close(fd);
	errno = err;
	return err ? -1 : 0;
}

int database_parse(vesslin_database *handle, const char *data, size_t size, const char *file)
{
	Database &db = of(handle);
	Kind fresh[2];
	for (int k = 0; k < 2; k++)
		fresh[k].word = db.kinds[k].word;
	for (int k = 0; k < 2; k++)
		swap(fresh[k], db.kinds[k]);
	int rc = db.module->parse(db, data, size, file);
	for (int k = 0; k < 2; k++) {
		if (rc)
			swap(fresh[k], db.kinds[k]);
		clear(fresh[k]);
	}
	return rc;
}

int database_write(vesslin_database *db, FILE *out) { return of(db).module->write(of(db), out); }

static int read_in(vesslin_database *handle, bool must_exist)
{
	Database &db = of(handle);
	Vec<char> data;
	int found = read_file(db.path, data);
	if (found > 0 && must_exist) {
		errno = ENOENT;
		found = -1;
	}
	if (found < 0) {
		if (errno == EINVAL)
			complain("cannot load %s: not a regular file", db.path);
		else
			complain("cannot load %s: %s", db.path, strerror(errno));
		return -1;
	}
	return database_parse(handle, data.items, found ? 0 : data.size, db.path);
}

static int load(vesslin_database *db) { return read_in(db, false); }
static int load_existing(vesslin_database *db) { return read_in(db, true); }

// A new file beside path, named path.XXXXXX, with the given mode.
static int create_beside(const char *path, char *name, mode_t mode)
{
	static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	static unsigned long counter;
	size_t n = strlen(path);
	memcpy(name, path, n);
	name[n] = '.';
	name[n + 7] = '\0';
	for (int attempt = 0; attempt < 100; attempt++) {
		timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		unsigned long x = ts.tv_nsec ^ (static_cast<unsigned long>(getpid()) << 12) ^ (++counter * 7919);
		for (int i = 1; i <= 6; i++, x /= sizeof chars - 1)
			name[n + i] = chars[x % (sizeof chars - 1)];
		int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

// The new contents go to a file beside the old one, reach the disk, and
// only then take the old one's place: a failure leaves the old file whole.
// A symbolic link in that place is refused: replacing it would leave the
// file it names, the one in use, with the old records, and writing through
// it would write wherever whoever made it chose.
static int save(vesslin_database *handle)
{
	Database &db = of(handle);
	struct stat old;
	bool had = lstat(db.path, &old) == 0;
	if (had && S_ISLNK(old.st_mode)) {
		complain("cannot save %s: it is a symbolic link", db.path);
		return -1;
	}
	// Only a regular file passes its owner and permissions on.
	had = had && S_ISREG(old.st_mode);
	char *name = static_cast<char *>(malloc(strlen(db.path) + 8));
	if (!name) {
		complain("out of memory");
		return -1;
	}
	int fd = create_beside(db.path, name, had ? old.st_mode & 0666 : 0666);
	int err = fd < 0 ? errno : 0;
	FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
	if (fd >= 0 && !out) {
		err = errno;
		close(fd);
	}
	if (out) {
		// The file keeps its owner where we may give it, and its
		// permissions, never set-user-ID, set-group-ID or sticky bits.
		if (had) {
			if (fchown(fd, old.st_uid, old.st_gid)) {
				// Not ours to give: the file stays the saver's.
			}
			fchmod(fd, old.st_mode & 0777);
		}
		errno = 0;
		if (db.module->write(db, out) || fflush(out) || fsync(fd))
			err = errno ? errno : EIO;
		if (fclose(out) && !err)
			err = errno;
		if (!err && rename(name, db.path))
			err = errno;
		if (err)
			unlink(name);
	}
	free(name);
	if (err) {
		complain("cannot save %s: %s", db.path, strerror(err));
		return -1;
	}
	// The rename itself reaches the disk with the folder. When that fails
	// the new file is in place but not known to be on the disk.
	const char *slash = strrchr(db.path, '/');
	char *folder = slash ? strndup(db.path, slash == db.path ? 1 : slash - db.path) : nullptr;
	const char *shown = folder ? folder : ".";
	int dir = open(shown, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		if (fsync(dir))
			err = errno;
		close(dir);
	}
	if (err)
		complain("cannot sync %s: %s", shown, strerror(err));
	free(folder);
	return err ? -1 : 0;
}

static int store(vesslin_database *handle, int k, const vesslin_record *r)
{
	Kind &kind = of(handle).kinds[k];
	if (const char *why = record_problem(r)) {
		if (r && r->name && *r->name && !strchr(r->name, '\n'))
			complain("cannot store %s \"%s\": %s", kind.word, r->name, why);
		else
			complain("cannot store %s: %s", kind.word, why);
		return -1;
	}
	return put(kind, r, true) < 0 ? -1 : 0;
}

static int store_first(vesslin_database *db, const vesslin_record *r) { return store(db, 0, r); }
static int store_second(vesslin_database *db, const vesslin_record *r) { return store(db, 1, r); }
static const vesslin_record *lookup_first(vesslin_database *db, const char *name) { return find(of(db).kinds[0], name); }
static const vesslin_record *lookup_second(vesslin_database *db, const char *name) { return find(of(db).kinds[1], name); }
static const vesslin_record *iterate_first(vesslin_database *db, void **cursor) { return next(of(db).kinds[0], cursor); }
static const vesslin_record *iterate_second(vesslin_database *db, void **cursor) { return next(of(db).kinds[1], cursor); }
static int remove_first(vesslin_database *db, const char *name) { return remove(of(db).kinds[0], name); }
static int remove_second(vesslin_database *db, const char *name) { return remove(of(db).kinds[1], name); }

static const Module *const modules[] = {&stanza_module, &table_module};

const Module *find_module(const char *name)
{
	for (const Module *m : modules)
		if (!strcmp(m->name, name))
			return m;
	return nullptr;
}

vesslin_database *database_open(const char *module, const char *path)
{
	const Module *m = find_module(module);
	if (!m) {
		complain("unknown module \"%s\" (known: stanza, table)", module);
		return nullptr;
	}
	void *block = malloc(sizeof(Database));
	char *copy = strdup(path);
	if (!block || !copy) {
		free(block);
		free(copy);
		complain("out of memory");
		return nullptr;
	}
	Database *db = new (block) Database();
	db->ops = {load, save, store_first, lookup_first, iterate_first, remove_first,
		   store_second, lookup_second, iterate_second, remove_second, load_existing};
	db->module = m;
	db->path = copy;
	db->kinds[0].word = "definition";
	db->kinds[1].word = "setting";
	return &db->ops;
}

}  // namespace vesslin

using namespace vesslin;

extern "C" void database_delete(vesslin_database *handle)
{
	if (!handle)
		return;
	Database &db = of(handle);
	for (Kind &kind : db.kinds)
		clear(kind);
	free(db.path);
	db.~Database();
	free(&db);
}

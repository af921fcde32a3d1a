// A FUSE file system that shows a folder as it is, except that syncing a
// folder fails with an I/O error, as a failing disk makes it fail.
//
//   dirsync-fails-fs BACKING MOUNTPOINT
//
// It runs in the foreground, one request at a time, until SIGTERM, which
// unmounts it.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// This is the backing folder's path, set once in main before fuse_main. Each path FUSE passes
// starts with '/', so appending it gives the real path.
static std::string backing;

static std::string real(const char *path)
{
	return backing + path;
}

// FUSE expects a negated errno where libc returns -1 and sets errno. Zero and byte counts pass
// through unchanged, so read and write report how much they moved.
static int result(int rc)
{
	return rc < 0 ? -errno : rc;
}

static int fs_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
	// With an open handle, the descriptor is examined; otherwise lstat describes a symbolic link
	// itself rather than its target.
	return result(fi ? fstat(fi->fh, st) : lstat(real(path).c_str(), st));
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
		      fuse_readdir_flags)
{
	DIR *d = opendir(real(path).c_str());
	if (!d)
		return -errno;
	// Each entry is passed with no attributes and offset 0, so FUSE takes the whole folder in one
	// call.
	while (dirent *e = readdir(d))
		fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags(0));
	closedir(d);
	return 0;
}

static int fs_create(const char *path, mode_t mode, fuse_file_info *fi)
{
	// The backing descriptor becomes the handle that read, write, fsync and release use. The
	// caller's own flags reach the real open, O_CREAT and O_TRUNC included.
	int fd = open(real(path).c_str(), fi->flags, mode);
	if (fd < 0)
		return -errno;
	fi->fh = fd;
	return 0;
}

static int fs_open(const char *path, fuse_file_info *fi)
{
	// Opening is create with mode 0; open ignores the mode when the flags hold no O_CREAT.
	return fs_create(path, 0, fi);
}

static int fs_read(const char *, char *buf, size_t size, off_t at, fuse_file_info *fi)
{
	return result(pread(fi->fh, buf, size, at));
}

static int fs_write(const char *, const char *buf, size_t size, off_t at, fuse_file_info *fi)
{
	return result(pwrite(fi->fh, buf, size, at));
}

static int fs_release(const char *, fuse_file_info *fi)
{
	return result(close(fi->fh));
}

static int fs_fsync(const char *, int, fuse_file_info *fi)
{
	// File syncs reach the backing file and can succeed; only folder syncs are made to fail.
	return result(fsync(fi->fh));
}

static int fs_fsyncdir(const char *, int, fuse_file_info *)
{
	// Every folder sync fails with EIO, whichever folder it is.
	return -EIO;
}

static int fs_rename(const char *from, const char *to, unsigned int flags)
{
	// Any rename flag, such as RENAME_NOREPLACE, is refused with EINVAL, because plain rename
	// cannot carry it out.
	return flags ? -EINVAL : result(rename(real(from).c_str(), real(to).c_str()));
}

static int fs_unlink(const char *path)
{
	return result(unlink(real(path).c_str()));
}

static int fs_chmod(const char *path, mode_t mode, fuse_file_info *fi)
{
	return result(fi ? fchmod(fi->fh, mode) : chmod(real(path).c_str(), mode));
}

static int fs_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
	return result(fi ? fchown(fi->fh, uid, gid) : lchown(real(path).c_str(), uid, gid));
}

static int fs_truncate(const char *path, off_t size, fuse_file_info *fi)
{
	return result(fi ? ftruncate(fi->fh, size) : truncate(real(path).c_str(), size));
}

static int fs_utimens(const char *path, const timespec tv[2], fuse_file_info *fi)
{
	return result(fi ? futimens(fi->fh, tv) : utimensat(AT_FDCWD, real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

static void *fs_init(fuse_conn_info *, fuse_config *cfg)
{
	// No caching: every request reaches the backing folder.
	cfg->use_ino = 1;
	// Zero timeouts make the kernel ask again for every lookup and attribute; use_ino passes the
	// backing inode numbers through.
	cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
	return nullptr;
}

int main(int argc, char **argv)
{
	// Exit status 2 marks wrong usage, before anything is mounted.
	if (argc != 3) {
		fprintf(stderr, "usage: dirsync-fails-fs BACKING MOUNTPOINT\n");
		return 2;
	}
	backing = argv[1];
	fuse_operations ops{};
	ops.init = fs_init;
	ops.getattr = fs_getattr;
	ops.readdir = fs_readdir;
	ops.create = fs_create;
	ops.open = fs_open;
	ops.read = fs_read;
	ops.write = fs_write;
	ops.release = fs_release;
	ops.fsync = fs_fsync;
	ops.fsyncdir = fs_fsyncdir;
	ops.rename = fs_rename;
	ops.unlink = fs_unlink;
	ops.chmod = fs_chmod;
	ops.chown = fs_chown;
	ops.truncate = fs_truncate;
	ops.utimens = fs_utimens;
	// -f keeps it in the foreground and -s makes it single-threaded. default_permissions has the
	// kernel check access against the mode bits, and the mount point comes last. The count of 6
	// excludes the terminating null.
	char *args[] = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-s"),
			const_cast<char *>("-o"), const_cast<char *>("default_permissions"), argv[2], nullptr};
	return fuse_main(6, args, &ops, nullptr);
}

/*
 * libvesslin: Vesslin configuration databases.
 *
 * A configuration (config_new, then read_config) names databases, each a
 * file kept by a storage module. database_new opens the one named by the
 * environment variable VESSLIN_DB; its operations are reached through the
 * handle and take the handle first.
 *
 * A database holds two kinds of records: definitions (the first kind) and
 * settings (the second kind). A record has a name, unique within its kind,
 * non-empty and holding no line end, and an ordered list of fields: each a
 * name made of ASCII letters, digits and '-', and a value of any bytes but
 * NUL. Operations returning int give 0 on success and -1 on failure, after
 * a message on standard error.
 */
#ifndef VESSLIN_VESSLIN_H
#define VESSLIN_VESSLIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vesslin_field {
	const char *name;
	const char *value;
};

/* Records that a database returns stay valid until that record is replaced
 * or removed, the database is loaded again, or it is deleted. A store
 * copies the record it is given. */
struct vesslin_record {
	const char *name;
	size_t field_count;
	const struct vesslin_field *fields;
};

struct vesslin_config {
	/* Reads the configuration file name; a name without '/' is looked for
	 * in $VESSLIN_CONFDIR (when set), then in /etc/vesslin, never in the
	 * current folder, and the first found is read; a name with '/' is read
	 * as given. 0 when none is found or it cannot be read or is malformed;
	 * 1 on success. */
	int (*read_config)(struct vesslin_config *config, const char *name);
};

struct vesslin_database {
	/* Reads the file in, replacing what the database held; a missing file
	 * is an empty database (see load_existing). */
	int (*load)(struct vesslin_database *db);
	/* Writes every record out, replacing the file as a whole: a new file
	 * takes the old one's place. When the old one is a regular file, the
	 * new one keeps its owner (where the saver may give it) and its
	 * permissions, without set-user-ID, set-group-ID and sticky bits. A
	 * symbolic link at the database's name is refused and nothing is
	 * written; links in the folders above it are followed. A failed sync
	 * of the folder after the new file took its place fails the save: the
	 * new file is there, but not known to be on the disk. */
	int (*save)(struct vesslin_database *db);
	int (*store_first)(struct vesslin_database *db, const struct vesslin_record *record);
	const struct vesslin_record *(*lookup_first)(struct vesslin_database *db, const char *name);
	/* The next record in byte order of names, or null; *cursor is null to
	 * start. Changing the database during an iteration may skip or repeat
	 * records. */
	const struct vesslin_record *(*iterate_first)(struct vesslin_database *db, void **cursor);
	int (*remove_first)(struct vesslin_database *db, const char *name);
	int (*store_second)(struct vesslin_database *db, const struct vesslin_record *record);
	const struct vesslin_record *(*lookup_second)(struct vesslin_database *db, const char *name);
	const struct vesslin_record *(*iterate_second)(struct vesslin_database *db, void **cursor);
	int (*remove_second)(struct vesslin_database *db, const char *name);
	/* As load, but a missing file is a failure, after a message naming it,
	 * and the database is left as it was: for a program that reads a
	 * database it did not create, such as a conversion's source. */
	int (*load_existing)(struct vesslin_database *db);
};

#define VESSLIN_EXPORT __attribute__((visibility("default")))

/* A new, empty configuration; null when out of memory. */
VESSLIN_EXPORT struct vesslin_config *config_new(void);
/* Opens the database that $VESSLIN_DB names in the configuration; null,
 * after a message, when it cannot. Nothing is read until load. */
VESSLIN_EXPORT struct vesslin_database *database_new(struct vesslin_config *config);
/* Releases the handle and its records; the file is left as it is. */
VESSLIN_EXPORT void database_delete(struct vesslin_database *db);

#ifdef __cplusplus
}
#endif

#endif

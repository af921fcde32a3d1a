// The library's own pieces, shared by its files and by the unit tests.
// Nothing here is exported from the shared object.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vesslin/vesslin.h>

namespace vesslin {

// A growable array of plain items on the C heap; false when out of memory.
template <class T>
struct Vec {
	static_assert(__is_trivially_copyable(T));
	T *items = nullptr;
	size_t size = 0, capacity = 0;

	Vec() = default;
	Vec(const Vec &) = delete;
	Vec &operator=(const Vec &) = delete;
	~Vec() { free(items); }

	bool reserve(size_t n)
	{
		if (n <= capacity)
			return true;
		size_t c = capacity ? capacity : 16;
		while (c < n)
			c *= 2;
		T *p = static_cast<T *>(realloc(items, c * sizeof(T)));
		if (!p)
			return false;
		items = p;
		capacity = c;
		return true;
	}
	bool append(const T *p, size_t n)
	{
		if (!reserve(size + n))
			return false;
		if (n)
			memcpy(items + size, p, n * sizeof(T));
		size += n;
		return true;
	}
	bool push(const T &item) { return append(&item, 1); }
	void swap(Vec &other)
	{
		T *i = items;
		size_t s = size, c = capacity;
		items = other.items, size = other.size, capacity = other.capacity;
		other.items = i, other.size = s, other.capacity = c;
	}
};

// "vesslin: " and the message on standard error.
void complain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Null when the record may be stored, else what is wrong with it.
const char *record_problem(const vesslin_record *record);
// Whether name is made of ASCII letters, digits and '-' (and is not empty).
bool valid_field_name(const char *name, size_t size);

struct Entry;

// The records of one kind: by name through a hash table, and in byte order
// of names through items, sorted when next asks for it.
struct Kind {
	const char *word = "";  // "definition" or "setting", for messages
	Vec<Entry *> items;
	bool sorted = true;
	Entry **slots = nullptr;
	size_t slot_count = 0;
};

// Stores a copy of a valid record: 0; a record of that name already there
// and replace false: 1, nothing stored; out of memory: -1, after a message.
int put(Kind &kind, const vesslin_record *record, bool replace);
const vesslin_record *find(Kind &kind, const char *name);
int remove(Kind &kind, const char *name);
const vesslin_record *next(Kind &kind, void **cursor);
void clear(Kind &kind);
void swap(Kind &a, Kind &b);

// Collects one record while a file is read: the name, then the fields'
// names and values, as strings in one buffer.
struct Builder {
	Vec<char> bytes;
	Vec<size_t> starts;  // of the name, then of each field name and value
	Vec<vesslin_field> fields;

	void start() { bytes.size = starts.size = 0; }
	bool add(const char *p, size_t n);
	// Appends to the last string added.
	bool extend(const char *p, size_t n);
	// Puts the record into kind; a duplicate name is a malformed file.
	int put(Kind &kind, const char *file, unsigned line);
};

struct Database;

// A storage module: reads a whole file from memory into the database's
// (empty) kinds, and writes the kinds out. Parse gives 0, or -1 after a
// message naming the file and line; write gives 0, or -1 when the stream
// fails.
struct Module {
	const char *name;
	int (*parse)(Database &db, const char *data, size_t size, const char *file);
	int (*write)(Database &db, FILE *out);
};

extern const Module stanza_module, table_module;
const Module *find_module(const char *name);

struct Database {
	vesslin_database ops;
	const Module *module;
	char *path;
	Kind kinds[2];  // definitions, settings
};

// "FILE:LINE: " and the message; gives -1.
int malformed(const char *file, unsigned line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// A database of the given module kept in path, not yet loaded; null after
// a message when there is no such module.
vesslin_database *database_open(const char *module, const char *path);
// Replaces the records with those of a file's contents; on failure the
// database is left as it was.
int database_parse(vesslin_database *db, const char *data, size_t size, const char *file);
// Writes the file's contents; -1 when the stream fails.
int database_write(vesslin_database *db, FILE *out);

// Reads the configuration from memory: the database paths are taken
// relative to folder. Replaces what the configuration held.
int config_parse(vesslin_config *config, const char *data, size_t size, const char *file, const char *folder);
void config_delete(vesslin_config *config);

// Reads a whole regular file: 0; missing: 1; else -1 with errno set.
int read_file(const char *path, Vec<char> &out);

}  // namespace vesslin

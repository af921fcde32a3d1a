// A storage module over any file: what it loads, it saves so that the save
// loads again into the same records and saves to the same bytes; and the
// records, stored into the other module and saved there, load back the
// same. A file it refuses leaves the database empty.
#include "vesslin-internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

using namespace vesslin;

static const char *const this_module = MODULE, *const other_module =
	strcmp(MODULE, "stanza") == 0 ? "table" : "stanza";

static bool same_record(const vesslin_record *a, const vesslin_record *b)
{
	if (strcmp(a->name, b->name) != 0 || a->field_count != b->field_count)
		return false;
	for (size_t i = 0; i < a->field_count; i++)
		if (strcmp(a->fields[i].name, b->fields[i].name) != 0 ||
		    strcmp(a->fields[i].value, b->fields[i].value) != 0)
			return false;
	return true;
}

static bool same_records(vesslin_database *a, vesslin_database *b)
{
	using iterate_fn = const vesslin_record *(*)(vesslin_database *, void **);
	for (iterate_fn iterate : {a->iterate_first, a->iterate_second}) {
		iterate_fn other = iterate == a->iterate_first ? b->iterate_first : b->iterate_second;
		void *ca = nullptr, *cb = nullptr;
		for (;;) {
			const vesslin_record *ra = iterate(a, &ca), *rb = other(b, &cb);
			if (!ra || !rb) {
				if (ra || rb)
					return false;
				break;
			}
			if (!same_record(ra, rb))
				return false;
		}
	}
	return true;
}

static bool empty(vesslin_database *db)
{
	void *c = nullptr, *d = nullptr;
	return !db->iterate_first(db, &c) && !db->iterate_second(db, &d);
}

// The file's contents as the database saves them; false when writing fails.
static bool save(vesslin_database *db, char *&text, size_t &size)
{
	FILE *out = open_memstream(&text, &size);
	if (!out)
		abort();
	int got = database_write(db, out);
	return fclose(out) == 0 && got == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *nowhere = fopen("/dev/null", "w");
	stderr = nowhere;

	vesslin_database *db = database_open(this_module, "/nonexistent/fuzz");
	if (database_parse(db, reinterpret_cast<const char *>(data), size, "input") != 0) {
		if (!empty(db))
			abort();
		database_delete(db);
		return 0;
	}

	char *first = nullptr, *second = nullptr, *other_text = nullptr;
	size_t first_size, second_size, other_size;
	if (!save(db, first, first_size))
		abort();
	vesslin_database *again = database_open(this_module, "/nonexistent/fuzz");
	if (database_parse(again, first, first_size, "saved") != 0 || !same_records(db, again))
		abort();
	if (!save(again, second, second_size) || second_size != first_size || memcmp(first, second, first_size) != 0)
		abort();

	vesslin_database *other = database_open(other_module, "/nonexistent/fuzz");
	void *cursor = nullptr;
	while (const vesslin_record *r = db->iterate_first(db, &cursor))
		if (other->store_first(other, r) != 0)
			abort();
	cursor = nullptr;
	while (const vesslin_record *r = db->iterate_second(db, &cursor))
		if (other->store_second(other, r) != 0)
			abort();
	if (!save(other, other_text, other_size))
		abort();
	vesslin_database *back = database_open(other_module, "/nonexistent/fuzz");
	if (database_parse(back, other_text, other_size, "converted") != 0 || !same_records(db, back))
		abort();

	free(first);
	free(second);
	free(other_text);
	for (vesslin_database *d : {db, again, other, back})
		database_delete(d);
	return 0;
}

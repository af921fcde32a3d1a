// Records in memory: checking, copying, and the store of one kind.
#include "vesslin-internal.h"

#include <stdarg.h>
#include <stdint.h>

namespace vesslin {

// A record and its strings, in one block.
struct Entry {
	// The record comes first, so a pointer to the Entry's record is what find and next hand out,
	// and its strings follow in the same allocation.
	vesslin_record record;
	// Kept current by put, remove and next's sort, so remove can move the last item into the gap
	// without a search.
	size_t index;  // in Kind::items
	// The name's hash, kept so that slot_of can skip most strcmp calls and grow_slots can rehash
	// without reading the name again.
	size_t hash;
};

void complain(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fputs("vesslin: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
	va_end(ap);
}

// Returns -1 so a parser can return the result directly as its failure.
int malformed(const char *file, unsigned line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "vesslin: %s:%u: ", file, line);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
	va_end(ap);
	return -1;
}

// The ranges are plain ASCII comparisons, independent of locale; size 0 gives false, and only size
// bytes are read, so name needs no NUL within them.
bool valid_field_name(const char *name, size_t size)
{
	if (!size)
		return false;
	for (size_t i = 0; i < size; i++) {
		char c = name[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
			return false;
	}
	return true;
}

// Reports the first problem found, in this order: a null, empty or multi-line name, a nonzero
// field_count with no array, then each field's name and value; an empty value passes, a null one
// does not.
const char *record_problem(const vesslin_record *r)
{
	if (!r)
		return "no record given";
	if (!r->name || !*r->name)
		return "the name is empty";
	if (strchr(r->name, '\n'))
		return "the name holds a line end";
	if (r->field_count && !r->fields)
		return "its fields are missing";
	for (size_t i = 0; i < r->field_count; i++) {
		const vesslin_field &f = r->fields[i];
		if (!f.name || !valid_field_name(f.name, strlen(f.name)))
			return "a field name is not made of letters, digits and '-'";
		if (!f.value)
			return "a field has no value";
	}
	return nullptr;
}

// Each byte is xored in and then multiplied; the last step folds the high 32 bits into the low
// ones, so a 32-bit size_t still depends on them.
static size_t hash_name(const char *name)
{
	uint64_t h = 14695981039346656037u;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
		h = (h ^ *p) * 1099511628211u;
	return static_cast<size_t>(h ^ (h >> 32));
}

// Copies s with its NUL, stores the copy's address in *where and returns the byte after the NUL,
// where the next string goes.
static char *copy_string(char *to, const char *s, const char **where)
{
	size_t n = strlen(s) + 1;
	memcpy(to, s, n);
	*where = to;
	return to + n;
}

// One malloc holds the Entry, then field_count fields, then the name and every field name and
// value with their NULs, so one free releases all of it. For name "a" and one field "x" = "yz" the
// strings take 2 + 5 = 7 bytes. index is left for put to set.
static Entry *make_entry(const vesslin_record *r)
{
	size_t size = sizeof(Entry) + r->field_count * sizeof(vesslin_field) + strlen(r->name) + 1;
	for (size_t i = 0; i < r->field_count; i++)
		size += strlen(r->fields[i].name) + strlen(r->fields[i].value) + 2;
	Entry *e = static_cast<Entry *>(malloc(size));
	if (!e)
		return nullptr;
	vesslin_field *fields = reinterpret_cast<vesslin_field *>(e + 1);
	char *p = reinterpret_cast<char *>(fields + r->field_count);
	p = copy_string(p, r->name, &e->record.name);
	for (size_t i = 0; i < r->field_count; i++) {
		p = copy_string(p, r->fields[i].name, &fields[i].name);
		p = copy_string(p, r->fields[i].value, &fields[i].value);
	}
	e->record.field_count = r->field_count;
	e->record.fields = fields;
	e->hash = hash_name(r->name);
	return e;
}

// The field array starts right after the Entry, so the Entry's size must keep that array aligned.
static_assert(sizeof(Entry) % alignof(vesslin_field) == 0);

// The slot holding name, or the empty slot where it would go.
static size_t slot_of(const Kind &kind, const char *name, size_t hash)
{
	// slot_count is a power of two, so masking picks the home slot; probing steps one slot on,
	// wrapping, and always stops because put keeps the table at most half full.
	size_t mask = kind.slot_count - 1, i = hash & mask;
	while (kind.slots[i] && (kind.slots[i]->hash != hash || strcmp(kind.slots[i]->record.name, name)))
		i = (i + 1) & mask;
	return i;
}

static bool grow_slots(Kind &kind)
{
	// Starts at 64 and doubles, keeping slot_count a power of two for slot_of's mask; when calloc
	// fails, the old table is put back untouched.
	size_t count = kind.slot_count ? kind.slot_count * 2 : 64;
	Entry **old = kind.slots;
	size_t old_count = kind.slot_count;
	kind.slots = static_cast<Entry **>(calloc(count, sizeof(Entry *)));
	if (!kind.slots) {
		kind.slots = old;
		return false;
	}
	kind.slot_count = count;
	// Every entry is placed again by its cached hash, since its home slot depends on the new mask.
	for (size_t i = 0; i < old_count; i++)
		if (old[i])
			kind.slots[slot_of(kind, old[i]->record.name, old[i]->hash)] = old[i];
	free(old);
	return true;
}

int put(Kind &kind, const vesslin_record *record, bool replace)
{
	size_t hash = hash_name(record->name);
	// With no table yet, slot is 0 and old is null; this slot is used only for a replacement,
	// since the table may still grow before an insert.
	size_t slot = kind.slot_count ? slot_of(kind, record->name, hash) : 0;
	Entry *old = kind.slot_count ? kind.slots[slot] : nullptr;
	// A duplicate is refused before anything is allocated, so the kind is unchanged.
	if (old && !replace)
		return 1;
	Entry *e = make_entry(record);
	if (!e)
		goto out_of_memory;
	// A replacement takes over the old position in items; the name is the same, so sorted order
	// still holds.
	if (old) {
		e->index = old->index;
		kind.items.items[e->index] = e;
		kind.slots[slot] = e;
		free(old);
		return 0;
	}
	// At most half the slots are used after the insert: with 64 slots and 32 records, the 33rd
	// gives 66 > 64 and the table grows to 128.
	if ((kind.items.size + 1) * 2 > kind.slot_count && !grow_slots(kind))
		goto out_of_memory;
	if (!kind.items.push(e))
		goto out_of_memory;
	e->index = kind.items.size - 1;
	// The slot is searched again because grow_slots may have moved every entry.
	kind.slots[slot_of(kind, e->record.name, hash)] = e;
	// Appending keeps items sorted only when the new name is not below the previous last one:
	// after "a" and "c", adding "b" clears sorted and next sorts again.
	if (kind.items.size > 1 && strcmp(kind.items.items[e->index - 1]->record.name, e->record.name) > 0)
		kind.sorted = false;
	return 0;
// e is null when make_entry failed, and free does nothing with null.
out_of_memory:
	free(e);
	complain("out of memory");
	return -1;
}

const vesslin_record *find(Kind &kind, const char *name)
{
	// An empty kind or a null name finds nothing.
	if (!kind.slot_count || !name)
		return nullptr;
	Entry *e = kind.slots[slot_of(kind, name, hash_name(name))];
	return e ? &e->record : nullptr;
}

int remove(Kind &kind, const char *name)
{
	size_t i = kind.slot_count && name ? slot_of(kind, name, hash_name(name)) : 0;
	Entry *e = kind.slot_count ? kind.slots[i] : nullptr;
	if (!e) {
		complain("cannot remove %s \"%s\": there is none", kind.word, name ? name : "");
		return -1;
	}
	// Later entries of the same probe run move up into the gap.
	size_t mask = kind.slot_count - 1;
	for (size_t j = (i + 1) & mask; kind.slots[j]; j = (j + 1) & mask) {
		size_t home = kind.slots[j]->hash & mask;
		// An entry stays when its home lies cyclically in (i, j]: moved to i it would sit before
		// its home, where slot_of never looks. Otherwise it fills the gap and its own slot becomes
		// the new gap.
		bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
		if (!stays) {
			kind.slots[i] = kind.slots[j];
			i = j;
		}
	}
	kind.slots[i] = nullptr;

	// The last item takes the removed one's place in items, which breaks byte order unless it was
	// the removed one.
	Entry *last = kind.items.items[--kind.items.size];
	if (last != e) {
		kind.items.items[e->index] = last;
		last->index = e->index;
		kind.sorted = false;
	}
	free(e);
	return 0;
}

static int by_name(const void *a, const void *b)
{
	return strcmp((*static_cast<Entry *const *>(a))->record.name, (*static_cast<Entry *const *>(b))->record.name);
}

const vesslin_record *next(Kind &kind, void **cursor)
{
	// Sorting happens only on the first call after a change, and every index is renumbered to
	// match the new positions.
	if (!kind.sorted) {
		qsort(kind.items.items, kind.items.size, sizeof(Entry *), by_name);
		for (size_t i = 0; i < kind.items.size; i++)
			kind.items.items[i]->index = i;
		kind.sorted = true;
	}
	// The cursor holds a position in items, not a pointer: null is 0, and each call returns
	// items[at] and stores at + 1.
	uintptr_t at = reinterpret_cast<uintptr_t>(*cursor);
	if (at >= kind.items.size)
		return nullptr;
	*cursor = reinterpret_cast<void *>(at + 1);
	return &kind.items.items[at]->record;
}

// Frees every entry and the table, while the items buffer keeps its capacity; an empty kind counts
// as sorted.
void clear(Kind &kind)
{
	for (size_t i = 0; i < kind.items.size; i++)
		free(kind.items.items[i]);
	kind.items.size = 0;
	kind.sorted = true;
	free(kind.slots);
	kind.slots = nullptr;
	kind.slot_count = 0;
}

// Exchanges everything but word, which stays with each Kind so that messages keep naming their own
// kind.
void swap(Kind &a, Kind &b)
{
	a.items.swap(b.items);
	bool sorted = a.sorted;
	a.sorted = b.sorted, b.sorted = sorted;
	Entry **slots = a.slots;
	a.slots = b.slots, b.slots = slots;
	size_t count = a.slot_count;
	a.slot_count = b.slot_count, b.slot_count = count;
}

bool Builder::add(const char *p, size_t n)
{
	// Offsets are kept rather than addresses, since later appends may move bytes.
	return starts.push(bytes.size) && bytes.append(p, n) && bytes.push('\0');
}

bool Builder::extend(const char *p, size_t n)
{
	// Drops the previous NUL so the new bytes join the last string; at least one add must come
	// before.
	bytes.size--;
	return bytes.append(p, n) && bytes.push('\0');
}

int Builder::put(Kind &kind, const char *file, unsigned line)
{
	// Pointers into bytes are made only here, after the last append, so no reallocation can move
	// the strings under them.
	fields.size = 0;
	// starts[0] is the name and each following pair is a field name and its value: five starts
	// give two fields.
	for (size_t i = 1; i + 1 < starts.size; i += 2)
		if (!fields.push({bytes.items + starts.items[i], bytes.items + starts.items[i + 1]})) {
			complain("out of memory");
			return -1;
		}
	vesslin_record r{bytes.items + starts.items[0], fields.size, fields.items};
	if (const char *why = record_problem(&r))
		return malformed(file, line, "%s", why);
	// Reading never replaces: put's 1 for a name already held becomes a message naming the
	// record's line.
	int done = vesslin::put(kind, &r, false);
	if (done > 0)
		return malformed(file, line, "a second %s \"%s\"", kind.word, r.name);
	return done;
}

}  // namespace vesslin

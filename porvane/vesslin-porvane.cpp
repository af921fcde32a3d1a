// porvane: copies every record of a Vesslin database into another one kept
// by another storage module, then has the copy saved.
//
//   porvane -f FROM -t TO
//
// FROM and TO name databases of the configuration "vesslin.conf", found in
// $VESSLIN_CONFDIR or /etc/vesslin. The source must exist.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <vesslin/vesslin.h>

#include "core/standard_fds.h"

// Held for the whole run, never released.
static vesslin_config *config;
static vesslin_database *source, *destination;

static const option long_options[] = {
	{"help", no_argument, nullptr, 'h'},
	{"from", required_argument, nullptr, 'f'},
	{"to", required_argument, nullptr, 't'},
	{nullptr, 0, nullptr, 0},
};

[[noreturn]] static void print_usage()
{
	printf("porvane <-f fromdb> <-t todb> [-h]\n"
	       "porvane <--from fromdb> <--to todb> [--help]\n"
	       "\tfromdb, todb - database modules to convert from/to\n"
	       "\t-h, --help - this help message\n");
	if (fflush(stdout)) {
		perror("porvane: write error");
		exit(1);
	}
	exit(0);
}

[[noreturn]] static void fail(int line, const char *message)
{
	fprintf(stderr, "%s:%d (%s): %s\n", "vesslin-porvane", line, "main", message);
	exit(1);
}

int main(int argc, char **argv)
{
	fill_standard_descriptors();
	const char *from = nullptr, *to = nullptr;
	int c;
	while ((c = getopt_long(argc, argv, "hf:t:", long_options, nullptr)) > 0) {
		if (c == 'h')
			print_usage();
		if (c == 'f')
			from = optarg;
		if (c == 't')
			to = optarg;
	}
	if (!from || !to)
		print_usage();

	if (!(config = config_new()))
		fail(86, "Cannot create Vesslin configuration");
	if (!config->read_config(config, "vesslin.conf"))
		fail(89, "Error reading configuration information");
	// A failed setenv would leave the other database's name in place.
	if (setenv("VESSLIN_DB", from, 1) || !(source = database_new(config)))
		fail(94, "Cannot initialize first Vesslin database");
	if (setenv("VESSLIN_DB", to, 1) || !(destination = database_new(config)))
		fail(97, "Cannot initialize second Vesslin database");

	// A source that is not there is a mistake, not an empty database.
	if (source->load_existing(source))
		fail(99, "Cannot load first Vesslin database");
	void *cursor = nullptr;
	while (const vesslin_record *r = source->iterate_first(source, &cursor))
		if (destination->store_first(destination, r))
			fail(104, "Cannot store record in second Vesslin database");
	cursor = nullptr;
	while (const vesslin_record *r = source->iterate_second(source, &cursor))
		if (destination->store_second(destination, r))
			fail(104, "Cannot store record in second Vesslin database");
	if (destination->save(destination))
		fail(111, "Cannot save second Vesslin database");

	database_delete(source);
	database_delete(destination);
	return 0;
}

// Shared by marlet-pico and porvane, first thing in main.
#pragma once

#include <fcntl.h>
#include <unistd.h>

// A standard descriptor the program was started without is held by
// /dev/null, read-only, so that no socket, file or database of ours takes
// its number: a closed stdin reads as empty, a closed stdout fails each
// write. /dev/null, or where there is none the root folder (neither read
// nor written as a file), is opened until it gets a number past them.
inline void fill_standard_descriptors()
{
	for (;;) {
		int fd = open("/dev/null", O_RDONLY);
		if (fd < 0)
			fd = open("/", O_RDONLY);
		if (fd < 0)
			return;
		if (fd > 2) {
			close(fd);
			return;
		}
	}
}

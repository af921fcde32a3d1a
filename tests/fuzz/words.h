// For the fuzz targets that run an applet on words of a command line: the
// input becomes the words (each ended by a zero byte or a line end), and
// the applet's exit, through its usage or a diagnostic, ends only the run.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FuzzWords {
	char text[2048];
	char *argv[33];
	int argc;
};

// argv[0] is name; false when the input does not fit.
bool split_words(const uint8_t *data, size_t size, const char *name, FuzzWords &w);

// Runs the entry on the words and gives its status, whether it returned it
// or exited with it. Descriptors the run opened are closed afterwards; what
// it writes to stderr goes nowhere.
int run_words(int (*entry)(int, char **), FuzzWords &w);

/*
 * Splits fuzz bytes at zero and newline bytes into words behind the given name, then runs an entry
 * point on them with stderr discarded. A longjmp from the wrapped exit returns the status whether
 * the entry returns or exits; split_words must fill w first.
 */
#include "words.h"

#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static jmp_buf run_end;
static bool running;
static int exit_status;

// Every call of exit is linked here (-Wl,--wrap=exit).
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
	if (!running)
		__real_exit(status);
	exit_status = status;
	longjmp(run_end, 1);
}

bool split_words(const uint8_t *data, size_t size, const char *name, FuzzWords &w)
{
	if (size >= sizeof w.text)
		return false;
	memcpy(w.text, data, size);
	w.text[size] = '\0';
	w.argc = 0;
	w.argv[w.argc++] = const_cast<char *>(name);
	char *word = w.text;
	for (size_t i = 0; i <= size; i++) {
		if (w.text[i] != '\0' && w.text[i] != '\n')
			continue;
		w.text[i] = '\0';
		// More than 31 words after the name refuse the input.
		if (w.argc == 32)
			return false;
		w.argv[w.argc++] = word;
		word = w.text + i + 1;
	}
	w.argv[w.argc] = nullptr;
	return true;
}

int run_words(int (*entry)(int, char **), FuzzWords &w)
{
	static FILE *nowhere = fopen("/dev/null", "w");
	FILE *err = stderr;
	stderr = nowhere;
	// The lowest free descriptor; eight descriptors from it are closed after the run.
	int first_free = open("/dev/null", O_RDONLY);
	close(first_free);

	running = true;
	volatile int status;
	if (setjmp(run_end) == 0)
		status = entry(w.argc, w.argv);
	else
		status = exit_status;
	running = false;

	stderr = err;
	for (int fd = first_free; fd < first_free + 8; fd++)
		close(fd);
	return status;
}

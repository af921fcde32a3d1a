// Prints the C library's text for each error number, "N<TAB>text" a line.
// Built against musl, it tells the tests how the static build words errors.
#include <stdio.h>
#include <string.h>

int main()
{
	for (int n = 0; n < 256; n++)
		printf("%d\t%s\n", n, strerror(n));
}

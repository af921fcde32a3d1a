// What a folder holds, for the tests that check what a save or a failed
// run left behind in it.
#pragma once

#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// The names in a folder, "." and ".." left out, sorted; none when it
// cannot be read.
inline std::vector<std::string> listing(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	while (dirent *e = d ? readdir(d) : nullptr)
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	if (d)
		closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

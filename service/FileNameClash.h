#pragma once
// The names a file of a job takes in its folder while it downloads, and two
// files of one folder that would write into the same file.

#include <cstddef>
#include <string>
#include <vector>

// Every name a file takes in its folder while it is downloaded: its own and
// those of the temporaries kept beside it (the plain path's part file and
// its record, the engine program's part and control files).
std::vector<std::string> NamesTakenBy(const std::string& name);

// Two files of one folder that would write into the same file: both carry
// one name, or one is named like a temporary of the other. `named` is the
// file whose own name `name` is; `other` carries it too (temporary false) or
// keeps a temporary under it (temporary true).
struct FileNameClash {
    size_t named = 0;
    size_t other = 0;
    bool temporary = false;
    std::string name;
};

// The first clash among the names of one folder's files, compared without
// regard to ASCII case, as a job compares them (an empty name is no file's
// and clashes with none); false when there is none.
bool FindFileNameClash(const std::vector<std::string>& names, FileNameClash* clash);

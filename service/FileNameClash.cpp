/*
 * Finds two files of one folder that would write into the same file. NamesTakenBy lists a file's
 * own name first, then its four temporary names. FindFileNameClash walks the files in order and
 * looks up each of a file's names among those the earlier files took, with ASCII case folded. It
 * stops at the first hit; otherwise it records that file's names and moves on.
 */
#include "service/FileNameClash.h"

#include "netlib/layers/nwCDNLocalCodec.h"
#include "service/CPartFileRecord.h"

#include <map>

std::vector<std::string> NamesTakenBy(const std::string& name)
{
    return {name, name + CPartFileRecord::kPartSuffix, name + CPartFileRecord::kRecordSuffix,
            name + kLocalPartSuffix, name + kLocalControlSuffix};
}

bool FindFileNameClash(const std::vector<std::string>& names, FileNameClash* clash)
{
    struct Taker {
        size_t file;
        bool temporary;
    };
    // Compared as a job compares local paths: without regard to ASCII case.
    auto key = [](std::string name) {
        for (char& ch : name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return name;
    };
    std::map<std::string, Taker> taken;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        const std::vector<std::string> mine = NamesTakenBy(names[i]);
        for (size_t k = 0; k < mine.size(); ++k) {
            const auto at = taken.find(key(mine[k]));
            if (at == taken.end()) continue;
            const bool mineIsTemporary = k != 0;
            const Taker earlier = at->second;
            clash->name = mine[k];
            clash->temporary = earlier.temporary || mineIsTemporary;
            // Example: file 0 is "x" and file 1 is named like x's part temporary. The hit is file
            // 1's own name against an earlier temporary, so named is 1, other is 0 and temporary
            // is true.
            clash->named = !mineIsTemporary && earlier.temporary ? i : earlier.file;
            clash->other = clash->named == i ? earlier.file : i;
            return true;
        }
        for (size_t k = 0; k < mine.size(); ++k) taken.emplace(key(mine[k]), Taker{i, k != 0});
    }
    return false;
}

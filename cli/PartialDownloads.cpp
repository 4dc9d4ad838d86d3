#include "cli/PartialDownloads.h"

#include "cli/TerminalText.h"
#include "netlib/layers/CControlFile.h"
#include "netlib/layers/nwCDNLocalCodec.h"
#include "service/DlFormat.h"
#include "netlib/http/HttpTransferRules.h"

#include <sys/stat.h>

// Looks in the folder for partial downloads of the job's entries and describes them in one line.
// For each entry, FindPartialDownloads takes the file name from the entry's URL. It reports a file
// only when its control record loads and its part file exists. DescribePartialDownloads turns that
// list into text.
std::vector<PartialDownload> FindPartialDownloads(const std::string& folder, const std::vector<std::string>& entries)
{
    std::vector<PartialDownload> found;
    for (const std::string& entry : entries) {
        // The name is the text after the last '/'. An entry with no slash, or one that ends in
        // '/', names no file and is skipped.
        const std::string url = JoinAlternatives(SplitAlternatives(entry));
        const size_t slash = url.find_last_of('/');
        if (slash == std::string::npos || slash + 1 == url.size()) continue;
        const std::string name = url.substr(slash + 1);
        CControlFile record;
        struct stat part;
        // The folder is joined directly to the name, so it must end with a separator. Both the
        // byte counts come from the record, not from the part file's stat.
        if (!record.Load(folder + name + kLocalControlSuffix) || stat((folder + name + kLocalPartSuffix).c_str(), &part) != 0)
            continue;
        found.push_back({name, static_cast<long long>(record.DoneBytes()), static_cast<long long>(record.size)});
    }
    return found;
}

std::string DescribePartialDownloads(const std::vector<PartialDownload>& parts)
{
    std::string text;
    // Example: five parts give three named entries, followed by "; and 2 more".
    for (size_t i = 0; i < parts.size() && i < kNamedParts; ++i) {
        if (i > 0) text += "; ";
        text += TerminalSafe(parts[i].name) + ", " + FormatSize(static_cast<double>(parts[i].present)) + " of " +
                FormatSize(static_cast<double>(parts[i].size));
    }
    if (parts.size() > kNamedParts) text += "; and " + std::to_string(parts.size() - kNamedParts) + " more";
    return text;
}

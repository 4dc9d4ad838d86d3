#include "cli/PartialDownloads.h"

#include "cli/TerminalText.h"
#include "service/DlFormat.h"

std::string DescribePartialDownloads(const std::vector<PartialDownload>& parts)
{
    std::string text;
    for (size_t i = 0; i < parts.size() && i < kNamedParts; ++i) {
        if (i > 0) text += "; ";
        text += TerminalSafe(parts[i].name) + ", " + FormatSize(static_cast<double>(parts[i].present)) + " of " +
                FormatSize(static_cast<double>(parts[i].size));
    }
    if (parts.size() > kNamedParts) text += "; and " + std::to_string(parts.size() - kNamedParts) + " more";
    return text;
}

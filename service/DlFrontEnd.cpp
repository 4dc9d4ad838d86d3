/*
 * Gives front ends flat entry points to helpers of the service and netlib, and two scans of a
 * download folder left by earlier runs. Both scans turn each list entry into its stored name with
 * StoredName and skip entries that yield none. FindPartialDownloads reports entries whose engine
 * control file loads and whose engine part exists. DiscardPlainPartialDownloads deletes the
 * built-in downloader's parts it can lock, along with their records.
 */
#include "service/DlFrontEnd.h"

#include "engine/ActivityLog.h"
#include "engine/IGetPath.h"
#include "netlib/http/HttpTransferRules.h"
#include "netlib/http/UrlCredentials.h"
#include "netlib/layers/CControlFile.h"
#include "netlib/layers/nwCDNLocalCodec.h"
#include "platform/COutputFile.h"
#include "service/CPartFileRecord.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// The name an entry's file is kept under in the folder (its alternatives
// read as the downloaders read them), or empty when its URL names no file.
std::string StoredName(const std::string& entry)
{
    return EntryFileName(JoinAlternatives(SplitAlternatives(entry)));
}

} // namespace

std::string DlEntryFileName(const std::string& entry)
{
    return EntryFileName(entry);
}

bool DlIsSafeFileName(const std::string& name)
{
    return IsSafeFileName(name);
}

std::string DlHideUrlCredentials(const std::string& text)
{
    return HideUrlCredentials(text);
}

std::string DlActivityLogPath()
{
    char path[4096];
    LogPath(path, sizeof path);
    return path;
}

std::string DlEngineProgramPath()
{
    return GetPathProvider()->GetEngineExePath();
}

bool DlEnginePathSkipped()
{
    const char* skip = getenv("ZDR_NO_ENGINE");
    // Only the exact value "1" turns the path off; "0", "yes" or an empty value leave it on.
    return skip && strcmp(skip, "1") == 0;
}

std::vector<PartialDownload> FindPartialDownloads(const std::string& folder, const std::vector<std::string>& entries)
{
    std::vector<PartialDownload> found;
    for (const std::string& entry : entries) {
        const std::string name = StoredName(entry);
        if (name.empty()) continue;
        CControlFile record;
        struct stat part;
        // Both files must be present: the control file must load and the part must stat. Names are
        // appended straight to folder, so folder needs its trailing '/'.
        if (!record.Load(folder + name + kLocalControlSuffix) || stat((folder + name + kLocalPartSuffix).c_str(), &part) != 0)
            continue;
        found.push_back({name, static_cast<long long>(record.DoneBytes()), static_cast<long long>(record.size)});
    }
    return found;
}

std::vector<std::string> DiscardPlainPartialDownloads(const std::string& folder, const std::vector<std::string>& entries)
{
    std::vector<std::string> removed;
    for (const std::string& entry : entries) {
        const std::string name = StoredName(entry);
        if (name.empty()) continue;
        const std::string part = folder + name + CPartFileRecord::kPartSuffix;
        if (!std::filesystem::is_regular_file(part)) continue;
        COutputFile file;
        // A part that another process holds open is left alone and not listed.
        if (file.OpenLocked(part) != COutputFile::LockResult::kOpened) continue;
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        CPartFileRecord::Remove(part);
        file.Discard();
        removed.push_back(part);
    }
    return removed;
}

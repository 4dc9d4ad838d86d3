#pragma once
// What the front ends (the window and zdrdl) take from the service beside
// the flat calls of DlApi.h, DlDefaults.h, DlFormat.h and PortalFileList.h:
// file names of list entries, the activity log's and the engine's paths,
// whether the engine path is turned off, and
// the partial downloads an earlier run left in a folder. A front end
// includes nothing else of the service, nor anything of engine/ or netlib/.
//
// Contract: plain functions on files and text; none needs the service to be
// running, none touches its state, and any thread may call them. Folders end
// in '/'; entries are the file list's lines (alternatives allowed).

#include <string>
#include <vector>

// The name an entry's file gets by default: what follows its last '/'
// (empty without one, or when that '/' ends the scheme: a host alone).
std::string DlEntryFileName(const std::string& entry);
// A name that stays inside its folder: not empty, not "." or "..", without
// '/' and without control bytes.
bool DlIsSafeFileName(const std::string& name);
// The text with the user information of every URL in it left out
// ("http://user:pw@host/a" reads "http://host/a").
std::string DlHideUrlCredentials(const std::string& text);
// The activity log's path, where every step of the last download is told.
std::string DlActivityLogPath();
// Where the download engine program is (or would be) installed.
std::string DlEngineProgramPath();
// Whether the environment turns the engine path off (ZDR_NO_ENGINE=1): the
// rule the service reads when it starts.
bool DlEnginePathSkipped();

// A file the engine has not finished: its part and control file are in the
// folder.
struct PartialDownload {
    std::string name;
    long long present = 0; // bytes the control file says are written
    long long size = 0;
};
// Each entry with an engine part and its control file in the folder.
std::vector<PartialDownload> FindPartialDownloads(const std::string& folder, const std::vector<std::string>& entries);
// Removes each entry's part of the built-in downloader and its record,
// unless another process holds the part open; answers the parts removed.
std::vector<std::string> DiscardPlainPartialDownloads(const std::string& folder,
                                                      const std::vector<std::string>& entries);

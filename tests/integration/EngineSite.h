#pragma once
// The engine path for whole-program tests: the engine just built, published
// on a signed update site (zdr-update-site with the demo key) under a test's
// nginx, as a maker publishes a release (the site is made once per build and
// copied); and the engines a program's service installs from it and starts,
// found by their executable and stopped.

#include "NginxProcess.h"
#include "TestFiles.h"
#include "engine/UpdateDescription.h"
#include "engine/UpdateSignature.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace EngineSite {

// The engine executable a service installs under this data folder
// (XDG_DATA_HOME).
inline std::string InstalledEngine(const std::string& dataHome)
{
    return dataHome + "/Ostrel/zdrDownloadV32/ZDRDownloadV32.exe";
}

// nginx may run its workers as another user: everything under folder must be
// readable (and folders walkable) by others.
inline void AllowNginx(const std::string& folder)
{
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
}

// The address the shared site is made for; each copy is given its own.
constexpr const char* kSharedSiteUrl = "http://zdr-shared-site.invalid";

// A file's size and modification time, to tell builds of it apart.
inline std::string Stamp(const char* path)
{
    struct stat st{};
    if (stat(path, &st) != 0) return "none";
    return std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "-" + std::to_string(st.st_mtim.tv_nsec);
}

// The site of the engine just built, made by the site builder once for every
// test of this build (packing the engine is what costs) and kept beside the
// test program, named after the engine's and the builder's stamps; tests
// running side by side wait for the one that makes it. "" when the builder
// failed.
inline std::string SharedSite()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "engine-site-cache";
    const std::string name = Stamp(ZDR_ENGINE_PATH) + "_" + Stamp(ZDR_UPDATE_SITE_PATH);
    const std::string site = (folder / name).string();
    if (fs::exists(site + "/made")) return site;
    fs::create_directories(folder);
    const int lock = open((folder / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        return std::string();
    }
    std::string made = site;
    if (!fs::exists(site + "/made")) {
        // Sites of earlier builds of the engine are of no more use.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (entry.path().filename() != "lock") fs::remove_all(entry.path(), ignored);
        const std::string release = site + "/release";
        fs::create_directories(release);
        fs::copy_file(ZDR_ENGINE_PATH, release + "/ZDRDownloadV32.exe");
        if (RunProgram({ZDR_UPDATE_SITE_PATH, "--key", ZDR_DEMO_SIGNING_KEY, "--engine", release, "--out", site + "/www",
                        "--base-url", kSharedSiteUrl}) == 0)
            WriteFile(site + "/made", "");
        else
            made.clear();
    }
    flock(lock, LOCK_UN);
    close(lock);
    return made;
}

// Writes the site into the folder out, its URLs starting with baseUrl: the
// shared site with baseUrl in its description, signed again with the demo
// key, as the site builder signs it; release is a scratch folder given the
// files published. False when the site builder failed.
inline bool Build(const std::string& out, const std::string& baseUrl, const std::string& release)
{
    namespace fs = std::filesystem;
    fs::create_directories(release);
    fs::copy_file(ZDR_ENGINE_PATH, release + "/ZDRDownloadV32.exe", fs::copy_options::overwrite_existing);
    const std::string shared = SharedSite();
    if (shared.empty()) return false;
    fs::create_directories(out);
    std::error_code error;
    fs::copy(shared + "/www", out, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) return false;
    std::string url = baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    const std::string description = out + kUpdateDescriptionPath;
    std::string text = ReadFile(description);
    const std::string placeholder = kSharedSiteUrl;
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + url.size()))
        text.replace(at, placeholder.size(), url);
    WriteFile(description, text);
    WriteFile(description + kSignatureFileSuffix, SignEd25519(ReadFile(ZDR_DEMO_SIGNING_KEY), text.data(), text.size()));
    return true;
}

// Writes the site into nginx's root, as Build. False when the site builder
// failed.
inline bool Publish(const NginxProcess& nginx, const std::string& release)
{
    const bool built = Build(nginx.Root(), nginx.Url(""), release);
    AllowNginx(nginx.Root());
    return built;
}

// Server configuration for a location whose engine transfers a test can
// catch midway: an answer to the engine (its user agent) from a file's start
// sends `at` (nginx's size syntax) at once and then crawls at 8 KB a second,
// above the engine's speed floor, so it is neither over nor given up while
// the test acts on it; anyone else's answer from a file's start crawls from
// its first byte (a size check reads the head and goes); an answer that
// continues a part (a Range from a later byte) goes at full speed.
inline std::string HeldAfter(const std::string& location, const std::string& at)
{
    return "    location " + location + " {\n" +
           "      set $zdr_rate 0;\n"
           "      set $zdr_after 0;\n"
           "      if ($http_range !~ \"^bytes=[1-9]\") { set $zdr_rate 8k; }\n"
           "      if ($http_user_agent ~ \"^ZDRDownloadV32/\") { set $zdr_after " + at + "; }\n"
           "      limit_rate_after $zdr_after;\n"
           "      limit_rate $zdr_rate;\n"
           "    }\n";
}

// Processes running the executable at exe.
inline std::vector<pid_t> EnginePids(const std::string& exe)
{
    namespace fs = std::filesystem;
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        const std::string running = fs::read_symlink(entry.path() / "exe", ignored).string();
        if (running.rfind(exe, 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Stops them (they save their partial downloads first), waiting up to 10 s.
inline void StopEngines(const std::string& exe)
{
    for (pid_t pid : EnginePids(exe)) kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!EnginePids(exe).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Body bytes nginx sent for the path, over every request (the combined
// format's size field). A transfer is logged once its connection ended.
inline long long BytesSent(const NginxProcess& nginx, const std::string& path)
{
    long long sent = 0;
    std::istringstream lines(nginx.AccessLog());
    for (std::string line; std::getline(lines, line);) {
        const size_t request = line.find("GET " + path + " ");
        if (request == std::string::npos) continue;
        std::istringstream rest(line.substr(line.find('"', request + 1) + 1));
        int status = 0;
        long long bytes = 0;
        rest >> status >> bytes;
        sent += bytes;
    }
    return sent;
}

// Requests for the path made by the engine (its user agent), and by anyone
// else.
inline std::pair<size_t, size_t> Fetches(const NginxProcess& nginx, const std::string& path)
{
    size_t engine = 0;
    size_t other = 0;
    std::istringstream lines(nginx.AccessLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("GET " + path + " ") == std::string::npos) continue;
        (line.find("\"ZDRDownloadV32/") != std::string::npos ? engine : other) += 1;
    }
    return {engine, other};
}

// Requests for the path made by the engine (its user agent).
inline size_t EngineFetches(const NginxProcess& nginx, const std::string& path)
{
    return Fetches(nginx, path).first;
}

} // namespace EngineSite

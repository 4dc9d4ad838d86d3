#include "IncludeLayering.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// What the front ends may take of the service: its flat interface and the
// headers it exports for them.
const std::vector<std::string> kFrontEndHeaders = {"service/DlApi.h", "service/DlDefaults.h", "service/DlFormat.h",
                                                   "service/DlFrontEnd.h", "service/PortalFileList.h"};
// What both ends of the engine protocol share (the library zdr_engine_protocol).
const std::vector<std::string> kEngineProtocolHeaders = {
    "netlib/runtime/nwCStreamDispatcher.h", "netlib/runtime/nwStreamCallbacks.h", "netlib/layers/nwCDNLocalCodec.h",
    "netlib/layers/CControlFile.h", "netlib/http/SizeContradiction.h"};
// The HTTP rules the service and the engine program share (zdr_httprules).
const std::vector<std::string> kHttpRulesHeaders = {"netlib/http/HttpTransferRules.h"};

std::vector<std::string> With(std::vector<std::string> some, const std::vector<std::string>& more)
{
    some.insert(some.end(), more.begin(), more.end());
    return some;
}

// Layer -> what it may include besides itself: folders (ending in '/') or
// single headers. Downward only; a layer missing here is an error.
const std::map<std::string, std::vector<std::string>>& Rules()
{
    static const std::map<std::string, std::vector<std::string>> rules = {
        {"platform", {}},
        {"netlib/core", {"platform/"}},
        {"netlib/runtime", {"netlib/core/", "platform/"}},
        {"netlib/http", {"netlib/core/", "platform/"}},
        {"netlib/Lib_SSL", {"netlib/runtime/", "netlib/core/", "platform/"}},
        {"netlib/layers", {"netlib/http/", "netlib/Lib_SSL/", "netlib/runtime/", "netlib/core/", "platform/"}},
        {"netlib/xml", {"netlib/core/", "platform/"}},
        // The class table and the start-up name every subsystem.
        {"netlib", {"netlib/", "platform/"}},
        {"engine", {"netlib/", "platform/"}},
        {"service", {"engine/", "netlib/", "platform/"}},
        {"app", With(kFrontEndHeaders, {"platform/"})},
        {"cli", With(kFrontEndHeaders, {"platform/"})},
        {"enginebin", With(With(kEngineProtocolHeaders, kHttpRulesHeaders), {"platform/"})},
        {"tools/engine-client", With(kEngineProtocolHeaders, {"platform/"})},
        {"tools/update-site", {"engine/", "platform/"}},
        {"tools/agent-server", {"platform/"}},
        {"tools/net-shaper", {"platform/"}},
        // The soak benchmark drives the service as a front end does, and
        // reads the activity log.
        {"bench/soak", With(kFrontEndHeaders, {"platform/"})},
    };
    return rules;
}

bool IsSource(const fs::path& path)
{
    static const std::set<std::string> kinds = {".h", ".hpp", ".c", ".cc", ".cpp"};
    return kinds.count(path.extension().string()) > 0;
}

// Folders whose files are not held to the table (see the header).
bool Unchecked(const std::string& top)
{
    return top == "tests" || top == "fuzz" || top.rfind("build", 0) == 0 || top.empty() || top[0] == '.';
}

// The quoted name of an #include line, or empty.
std::string QuotedInclude(const std::string& line)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return {};
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return {};
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || line[i] != '"') return {};
    const size_t end = line.find('"', i + 1);
    return end == std::string::npos ? std::string() : line.substr(i + 1, end - i - 1);
}

} // namespace

std::string IncludeLayerOf(const std::string& path)
{
    const size_t first = path.find('/');
    if (first == std::string::npos) return {};
    const std::string top = path.substr(0, first);
    const size_t second = path.find('/', first + 1);
    if (top == "netlib" || top == "tools" || top == "bench")
        return second == std::string::npos ? (top == "netlib" ? top : std::string()) : path.substr(0, second);
    return top;
}

bool IncludeAllowed(const std::string& from, const std::string& target)
{
    const std::string layer = IncludeLayerOf(from);
    const auto rule = Rules().find(layer);
    if (rule == Rules().end()) return false;
    if (IncludeLayerOf(target) == layer) return true;
    return std::any_of(rule->second.begin(), rule->second.end(), [&](const std::string& allowed) {
        return allowed.back() == '/' ? target.rfind(allowed, 0) == 0 : target == allowed;
    });
}

std::vector<IncludeViolation> CheckIncludeLayering(const std::string& root)
{
    std::vector<IncludeViolation> found;
    const fs::path base(root);
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), base).generic_string();
        if (it->is_directory()) {
            if (it.depth() == 0 && Unchecked(relative)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && IsSource(it->path()) && !Unchecked(relative.substr(0, relative.find('/'))))
            files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (!Rules().count(IncludeLayerOf(file))) {
            found.push_back({file, 0, {}});
            continue;
        }
        std::ifstream in(base / file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string target = QuotedInclude(line);
            if (target.empty()) continue;
            const size_t slash = target.find('/');
            // Without a project folder in front, the name is the including
            // file's neighbour.
            if (slash == std::string::npos || target[0] == '.' || !fs::is_directory(base / target.substr(0, slash)))
                target = (fs::path(file).parent_path() / target).lexically_normal().generic_string();
            if (!IncludeAllowed(file, target)) found.push_back({file, number, target});
        }
    }
    return found;
}

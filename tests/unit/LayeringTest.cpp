// The sources' includes point the way the layering allows, and the checker
// that says so catches a wrong one.

#include "IncludeLayering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string Describe(const std::vector<IncludeViolation>& violations)
{
    std::string text;
    for (const IncludeViolation& v : violations)
        text += v.file + ":" + std::to_string(v.line) + (v.line ? " includes " + v.target : " has no rule") + "\n";
    return text;
}

} // namespace

TEST(LayeringTest, SourceTreeIncludesPointOnlyWhereTheTableAllows)
{
    const std::vector<IncludeViolation> violations = CheckIncludeLayering(ZDR_SOURCE_DIR);
    EXPECT_TRUE(violations.empty()) << Describe(violations);
}

TEST(LayeringTest, TableAllowsDownwardAndRefusesEveryOtherWay)
{
    const struct {
        const char* from;
        const char* target;
        bool allowed;
    } cases[] = {
        {"cli/CDownloadRun.cpp", "service/DlApi.h", true},
        {"cli/CDownloadRun.cpp", "service/DlFrontEnd.h", true},
        {"cli/CDownloadRun.cpp", "platform/FileSystem.h", true},
        {"cli/CDownloadRun.cpp", "cli/TerminalText.h", true},
        {"cli/CDownloadRun.cpp", "service/CPartFileRecord.h", false},
        {"cli/CDownloadRun.cpp", "engine/ActivityLog.h", false},
        {"app/CDownloaderDlgLogic.cpp", "netlib/layers/CControlFile.h", false},
        {"service/CJobManager.cpp", "engine/CDownloadFileList.h", true},
        {"service/CJobManager.cpp", "netlib/CVyx.h", true},
        {"service/CJobManager.cpp", "cli/CDownloadRun.h", false},
        {"engine/CDownloader.cpp", "service/CJob.h", false},
        {"engine/CDownloader.cpp", "netlib/layers/vqIHttpClientExLayer.h", true},
        {"netlib/ClassTable.cpp", "netlib/layers/nwCAgentLayer.h", true},
        {"netlib/layers/nwCHttpClientExLayer.cpp", "netlib/http/nwCHttpRequest.h", true},
        {"netlib/layers/HttpConnection.cpp", "netlib/Lib_SSL/vqISecureSocketClientLayer.h", true},
        {"netlib/http/nwCHttpRequest.cpp", "netlib/layers/vqIHttpClientExLayer.h", false},
        {"netlib/http/nwCHttpRequest.cpp", "netlib/runtime/vqIQoSContext.h", false},
        {"netlib/runtime/cpCQoS.cpp", "netlib/http/nwCHttpMimeTypeMap.h", false},
        {"netlib/runtime/cpCQoS.cpp", "netlib/CVyx.h", false},
        {"netlib/runtime/cpCQoS.cpp", "platform/MessageLoop.h", true},
        {"netlib/core/vqCString.cpp", "netlib/runtime/cpCTimer.h", false},
        {"netlib/layers/nwCAgentLayer.cpp", "service/CJob.h", false},
        {"platform/MessageLoop.cpp", "netlib/core/cpCMutex.h", false},
        {"enginebin/CEngine.cpp", "netlib/layers/nwCDNLocalCodec.h", true},
        {"enginebin/CEngine.cpp", "netlib/runtime/nwCStreamDispatcher.h", true},
        {"enginebin/CEngine.cpp", "netlib/layers/nwCHttpClientExLayer.h", false},
        {"enginebin/CEngine.cpp", "service/DlApi.h", false},
        {"tools/update-site/main.cpp", "engine/UpdateSignature.h", true},
        {"tools/update-site/main.cpp", "service/DlApi.h", false},
        {"newfolder/Thing.cpp", "platform/FileSystem.h", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.target);
        EXPECT_EQ(IncludeAllowed(c.from, c.target), c.allowed);
    }
}

TEST(LayeringTest, CheckerFindsWrongIncludesInATree)
{
    char pattern[] = "/tmp/zdr-layering-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    const auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("service/DlApi.h", "#pragma once\n");
    write("engine/ActivityLog.h", "#pragma once\n");
    write("netlib/layers/Layer.h", "#pragma once\n");
    write("cli/Good.cpp", "#include \"service/DlApi.h\"\n#include \"Near.h\"\n#include <string>\n"
                          "// #include \"engine/ActivityLog.h\" is not an include\n");
    write("cli/Near.h", "#pragma once\n");
    write("cli/Bad.cpp", "#include \"service/DlApi.h\"\n\n  #  include \"engine/ActivityLog.h\"\n");
    write("netlib/http/Parser.cpp", "#include \"netlib/layers/Layer.h\"\n");
    write("netlib/http/Relative.cpp", "#include \"../layers/Layer.h\"\n");
    write("newfolder/Thing.cpp", "\n");
    write("tests/AnyTest.cpp", "#include \"engine/ActivityLog.h\"\n");
    write("build/Generated.cpp", "#include \"engine/ActivityLog.h\"\n");

    EXPECT_EQ(Describe(CheckIncludeLayering(root.string())),
              "cli/Bad.cpp:3 includes engine/ActivityLog.h\n"
              "netlib/http/Parser.cpp:1 includes netlib/layers/Layer.h\n"
              "netlib/http/Relative.cpp:1 includes netlib/layers/Layer.h\n"
              "newfolder/Thing.cpp:0 has no rule\n");
    std::filesystem::remove_all(root);
}

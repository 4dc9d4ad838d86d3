/*
 * Turns the command line into a CliOptions and supplies the help text. ParseCliOptions walks argv
 * once from left to right, writing into the caller's options, and stops at the first error with a
 * message in *error. A later flag overwrites an earlier one, so "--resume --no-resume" ends as
 * kAfresh. Fields no argument touches keep whatever the caller's options already held. Help and
 * version are only recorded here; main acts on them once parsing has succeeded.
 */
#include "cli/CliOptions.h"

#include <cstring>

namespace {

// The three words are compared exactly and case-sensitively. Any other word, the empty one
// included, leaves options->progress unchanged and puts the rejected value into *error.
bool ParseProgress(const std::string& value, CliOptions* options, std::string* error)
{
    if (value == "bar") options->progress = ProgressMode::kBar;
    else if (value == "line") options->progress = ProgressMode::kLine;
    else if (value == "none") options->progress = ProgressMode::kNone;
    else {
        *error = "--progress takes bar, line or none, not '" + value + "'";
        return false;
    }
    return true;
}

} // namespace

bool ParseCliOptions(int argc, const char* const* argv, CliOptions* options, std::string* error)
{
    // Starts at 1 to skip the program name. Each argument is compared whole, so combined short
    // flags such as "-qh" are not split and end as an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--folder") {
            // The value must be the next argument and must not be empty: "--folder" as the last
            // argument, or followed by "", fails. The next argument is taken even when it starts
            // with '-', so "--folder --plain" makes "--plain" the folder.
            if (i + 1 >= argc || !argv[i + 1][0]) {
                *error = "--folder needs a folder";
                return false;
            }
            // The pre-increment consumes the value, so the loop does not read it again as an
            // option or as the URL.
            options->folder = argv[++i];
        } else if (arg.rfind("--folder=", 0) == 0 && arg.size() > strlen("--folder=")) {
            options->folder = arg.substr(strlen("--folder="));
        } else if (arg == "--no-engine-consent") {
            // engineConsent is only ever cleared by the parser, so its value without this flag is
            // whatever CliOptions starts with.
            options->engineConsent = false;
        } else if (arg == "--no-resume") {
            // --resume and --no-resume write the same field, so whichever comes last decides.
            options->resume = ResumeChoice::kAfresh;
        } else if (arg == "--resume") {
            options->resume = ResumeChoice::kResume;
        } else if (arg == "--plain") {
            options->plain = true;
        } else if (arg == "--version" || arg == "-V") {
            options->version = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--no-report") {
            options->noReport = true;
        } else if (arg == "--progress") {
            // Unlike --folder, the value is not checked for emptiness or a leading '-'.
            // ParseProgress rejects such values instead, e.g. "--progress --quiet" fails with "not
            // '--quiet'".
            if (i + 1 >= argc) {
                *error = "--progress needs bar, line or none";
                return false;
            }
            if (!ParseProgress(argv[++i], options, error)) return false;
        } else if (arg.rfind("--progress=", 0) == 0) {
            if (!ParseProgress(arg.substr(strlen("--progress=")), options, error)) return false;
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (options->fileListUrl.empty()) {
            options->fileListUrl = arg;
        } else {
            *error = "only one file list URL may be given";
            return false;
        }
    }
    // Reaching here means every argument was accepted. The presence of a URL is not checked,
    // because the usage text shows it as optional.
    return true;
}

const char* CliUsage()
{
    // The defaults this text describes (folder, file list URL, progress mode) are applied
    // elsewhere, not by the parser. main prints the text for --help.
    return "usage: zdrdl [--folder DIR] [--plain] [--no-engine-consent] [--resume | --no-resume]\n"
           "             [--progress=bar|line|none] [-q] [--no-report] [FILE_LIST_URL]\n"
           "       zdrdl --version | --help\n"
           "\n"
           "Downloads the game client named by the portal's file list, as the downloader\n"
           "window does: fetches the list (default: http://<portal>/download/vx2/zdrdownload/\n"
           "filelist.txt, the portal host taken from ZDR_PORTAL_HOST or the build), learns\n"
           "the size of every file and checks the folder's free space before the first byte\n"
           "is written, then downloads every file with live progress. On the engine the\n"
           "engine learns the sizes on the connections it keeps for the transfers; without\n"
           "it zdrdl checks every size first.\n"
           "\n"
           "Files go through our download engine, which the service installs or updates\n"
           "from the update site first (ZDR_UPDATE_HOST); when the engine cannot be used\n"
           "the download goes on with the built-in plain downloader.\n"
           "\n"
           "  --folder DIR          where the files go (default ~/tollan/VX2/)\n"
           "  --plain               skip the engine: every file on the plain downloader, for\n"
           "                        comparison (the same as ZDR_NO_ENGINE=1)\n"
           "  --no-engine-consent   no high-speed download: the engine fetches one\n"
           "                        connection per file, one file after another (mode 0)\n"
           "  --resume              continue partial downloads: the engine's question\n"
           "                        about a partial download is answered yes, for every\n"
           "                        file\n"
           "  --no-resume           start partial downloads afresh: parts an earlier run\n"
           "                        left in the folder are deleted, and the engine's\n"
           "                        question about a partial download is answered no\n"
           "  --progress=MODE       bar: one status line redrawn in place (the default on\n"
           "                        a terminal); line: a line every 3 seconds (the\n"
           "                        default otherwise); none: no progress\n"
           "  -q, --quiet           no progress and no messages; errors and questions\n"
           "                        still show\n"
           "  --no-report           send no transfer reports to the agent server (the\n"
           "                        same as ZDR_NO_REPORT=1)\n"
           "  -V, --version         the versions of zdrdl, its download service and the\n"
           "                        installed download engine\n"
           "  -h, --help            this text\n"
           "\n"
           "The engine asks before it continues a partial download of an earlier run.\n"
           "With neither --resume nor --no-resume the question is asked here when standard\n"
           "input is a terminal (resume it? [y/n], then: for every file? [y/n]); otherwise\n"
           "it is answered as with --resume.\n"
           "\n"
           "Messages go to standard output, progress and errors to standard error. The\n"
           "status line shows bar, percent, bytes, speed, elapsed and remaining time, the\n"
           "files, the path (via engine or via plain) and the current file; on a narrow\n"
           "terminal the less needed fields are left out. While the engine is updated\n"
           "it shows the update: \"updating engine: NAME x of y\".\n"
           "Ctrl-C (or SIGTERM) stops the download and shuts the service down; the\n"
           "partial files stay in the folder, and the next run resumes them.\n"
           "\n"
           "Exit status: 0 all files downloaded; 1 bad command line; 2 the service did not\n"
           "start; 3 the file list could not be fetched or read; 4 the size check failed\n"
           "(before a download without the engine; on the engine a file the server will\n"
           "not give fails the download, 6); 5 not enough free space; 6 the download\n"
           "failed; 130 interrupted (SIGINT);\n"
           "143 terminated (SIGTERM).\n";
}

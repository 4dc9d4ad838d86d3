// zdrdl: downloads the game client from the command line through the
// download service, as the downloader window does.

#include "cli/CDownloadRun.h"
#include "cli/CEventInbox.h"
#include "cli/CliOptions.h"
#include "cli/VersionText.h"
#include "service/DlFrontEnd.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// The handler does nothing but pass the signal number to CEventInbox::Interrupt.
void OnInterrupt(int signal)
{
    CEventInbox::Interrupt(signal);
}

} // namespace

int main(int argc, char** argv)
{
    CliOptions options;
    std::string error;
    // A parse error exits with status 1 before any signal handler or service is set up.
    if (!ParseCliOptions(argc, argv, &options, &error)) {
        fprintf(stderr, "zdrdl: %s\nzdrdl: try --help\n", error.c_str());
        return CLI_BAD_COMMAND_LINE;
    }
    if (options.help) {
        fputs(CliUsage(), stdout);
        return CLI_OK;
    }
    if (options.version) {
        fputs(VersionText(DlEngineProgramPath()).c_str(), stdout);
        return CLI_OK;
    }
    // The value-initialised struct leaves sa_flags at 0 and sa_mask empty. The handlers are
    // installed only after the --help and --version exits.
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Bar when standard error is a terminal, else line. An explicit --progress overrides that, and
    // --quiet overrides both.
    ProgressMode progress = isatty(STDERR_FILENO) ? ProgressMode::kBar : ProgressMode::kLine;
    if (options.progress) progress = *options.progress;
    if (options.quiet) progress = ProgressMode::kNone;
    // Questions are read only when standard input is a terminal; -1 leaves the answers to the
    // options.
    CDownloadRun run(options, stdout, stderr, progress, isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
    return run.Execute();
}

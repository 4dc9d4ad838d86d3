/*
 * Runs one command-line download through the service's flat interface from start to end, turning
 * the service's events into terminal lines and a process exit status. Execute starts the service
 * and Download takes the steps in a fixed order: fetch and check the file list, wait briefly for
 * the engine to settle, check sizes when the plain downloader will run, prepare the folder, then
 * create and start the job, which FollowJob reads events for until it completes or fails. Every
 * wait goes through m_inbox in one-second slices, so an interrupt is seen between events, and
 * engine update events may arrive during any of them. The steps share m_job, m_folder, m_entries
 * and the engine flags m_engineSettled, m_engineUnavailable and m_updateAnnounced, which decide
 * what is drawn and which path is reported. Failures return through Fail, which keeps the progress
 * line and writes the reason to standard error with URL credentials hidden.
 */
#include "cli/CDownloadRun.h"

#include "cli/PartialDownloads.h"
#include "cli/ProgressLine.h"
#include "cli/TerminalText.h"
#include "platform/FileSystem.h"
#include "service/DlApi.h"
#include "service/DlDefaults.h"
#include "service/DlFormat.h"
#include "service/DlFrontEnd.h"
#include "service/PortalFileList.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <strings.h>

#include <csignal>
#include <filesystem>
#include <memory>

namespace {
// Each wait on the inbox returns at least this often, so the interrupt flag and the engine-wait
// line are checked even when no event comes.
constexpr int kWaitSliceMs = 1000;
// A started engine answers its update check within milliseconds of the
// file list; one that is being installed or cannot be reached may take many
// seconds, and the size check then runs beside it.
constexpr auto kEngineSettleBound = std::chrono::seconds(2);
// The update reports each piece it receives; the line follows at this pace.
constexpr auto kUpdateLinePeriod = std::chrono::milliseconds(1000);
// The engine waits for the answer; a terminal left alone gets the default.
constexpr int kQuestionTimeoutMs = 10 * 60 * 1000;
} // namespace

// The progress display gets its width and clock as functions: the width from the progress stream's
// own descriptor, the time from the steady clock.
CDownloadRun::CDownloadRun(const CliOptions& options, FILE* out, FILE* progressOut, ProgressMode progress,
                           int questionFd)
    : m_options(options), m_out(out),
      m_progress(progressOut, progress, [progressOut] { return CProgressDisplay::ColumnsOf(fileno(progressOut)); },
                 [] { return std::chrono::steady_clock::now(); })
{
    // A question is set up only when a descriptor for answers is given and no resume choice came
    // from the options; without it AnswerResumeQuestion answers from the options alone.
    if (questionFd >= 0 && m_options.resume == ResumeChoice::kUnset)
        m_question = std::make_unique<CTerminalQuestion>(questionFd, out, &CEventInbox::Interrupted);
}

CDownloadRun::~CDownloadRun() = default;

// The environment must be set before DlInitialize, since the service reads it only when it starts.
int CDownloadRun::Execute()
{
    // The service reads this when it starts: no engine downloader at all.
    if (m_options.plain) setenv("ZDR_NO_ENGINE", "1", 1);
    if (m_options.noReport) setenv("ZDR_NO_REPORT", "1", 1);
    // Events go to the inbox's window rather than to a callback; DlFinalize runs even when
    // starting fails.
    if (DlInitialize(m_inbox.Window(), nullptr, nullptr) != DL_OK) {
        DlFinalize();
        return Fail(CLI_SERVICE_FAILED, "初始化失敗。 (the download service did not start)");
    }
    // Whichever step returned, a created job is stopped and removed before the service is
    // finalized; m_job is nonzero only after DlCreateJob succeeded.
    int status = Download();
    if (m_job != 0) {
        DlStopJob(m_job);
        DlRemoveJob(m_job);
        m_job = 0;
    }
    DlFinalize();
    return status;
}

// The engine must be known before sizes are checked: only the plain path needs the total. On the
// engine path total stays -1, and CheckFolder then skips its free-space comparison.
int CDownloadRun::Download()
{
    std::vector<std::string> entries;
    // A nonzero status has already been reported by Fail and passes straight up.
    if (int status = FetchList(&entries)) return status;
    long long total = -1;
    bool engine = false;
    if (int status = LearnWhetherTheEngineTakesTheJob(&engine)) return status;
    // The plain path checks each file's room only when it comes to it: the
    // total is checked here first.
    if (!engine)
        if (int status = CheckSizes(entries, &total)) return status;
    if (int status = CheckFolder(total)) return status;
    if (int status = StartJob(entries)) return status;
    return FollowJob();
}

// Fetches the list, parses it into entries with each entry's line number in lines, and refuses
// lists whose entries would write to the same place or to no file.
int CDownloadRun::FetchList(std::vector<std::string>* entries)
{
    const std::string url = m_options.fileListUrl.empty() ? DefaultFileListUrl() : m_options.fileListUrl;
    Say("File list: " + TerminalSafe(url));
    const std::string failed = "下載檔案目錄失敗 (the file list could not be fetched: " + TerminalSafe(url) + ")";
    if (DlFetchData(url.c_str()) != DL_OK) return Fail(CLI_LIST_FAILED, failed);
    DlEvent event;
    if (!WaitFor(DL_EVENT_FETCH_DONE, DL_EVENT_FETCH_FAILED, &event)) return Fail(InterruptedStatus(), "interrupted");
    // When the cause cannot be read, the general message stands.
    if (event.code == DL_EVENT_FETCH_FAILED) {
        char cause[2048];
        if (DlGetFetchFailure(cause, sizeof cause) != DL_OK) return Fail(CLI_LIST_FAILED, failed);
        return Fail(CLI_LIST_FAILED, "下載檔案目錄失敗 (the file list could not be fetched: " + TerminalSafe(cause) + ")");
    }
    long long size = 0;
    // An empty or unsized list is refused before any buffer is made; the buffer is then exactly
    // the reported size.
    if (DlGetFetchedSize(&size) != DL_OK || size <= 0) return Fail(CLI_LIST_FAILED, failed);
    std::unique_ptr<char[]> body(new char[static_cast<size_t>(size)]);
    DlDataBuffer buffer{body.get(), size};
    if (DlGetFetchedData(&buffer) != DL_OK) return Fail(CLI_LIST_FAILED, failed);
    long long line = 0;
    std::vector<long long> lines;
    PortalListResult parsed = ParsePortalFileList(body.get(), size, entries, &line, &lines);
    if (parsed == PortalListResult::LineTooLong)
        return Fail(CLI_LIST_FAILED, std::string(PortalListErrorText(parsed)) + " (line " + std::to_string(line) +
                                         " of the file list is 1024 bytes or more)");
    if (parsed == PortalListResult::NulByte)
        return Fail(CLI_LIST_FAILED, std::string(PortalListErrorText(parsed)) + " (line " + std::to_string(line) +
                                         " of the file list holds a NUL byte)");
    if (parsed == PortalListResult::Empty)
        return Fail(CLI_LIST_FAILED, std::string(PortalListErrorText(parsed)) + " (the file list names no file)");
    // Two entries for one file, or one named like another's temporary file,
    // would write into the same place.
    FileNameClash clash;
    const std::string wrong = PortalListErrorText(PortalListResult::NameClash);
    // PortalEntriesClash returns false when no two entries clash; only then is each entry's file
    // name checked.
    if (!PortalEntriesClash(*entries, &clash)) {
        // A URL that ends without a name (a host alone, a folder) gives no file to write.
        for (size_t i = 0; i < entries->size(); ++i)
            if (!DlIsSafeFileName(DlEntryFileName((*entries)[i])))
                return Fail(CLI_LIST_FAILED, wrong + " (line " + std::to_string(lines[i]) +
                                                 " of the file list names no file it may write: " +
                                                 TerminalSafe((*entries)[i]) + ")");
        return CLI_OK;
    }
    // Three clashes are told apart: two names that differ only in letter case, one name twice, and
    // a name that is another entry's temporary file. For example "A.bin" and "a.bin" take the
    // first message.
    const std::string named = DlEntryFileName((*entries)[clash.named]);
    const std::string other = DlEntryFileName((*entries)[clash.other]);
    if (!clash.temporary && named != other)
        return Fail(CLI_LIST_FAILED, wrong + " (lines " + std::to_string(lines[clash.named]) + " and " +
                                         std::to_string(lines[clash.other]) + " of the file list name " +
                                         TerminalSafe(named) + " and " + TerminalSafe(other) +
                                         ", one file here: letter case is not told apart)");
    if (!clash.temporary)
        return Fail(CLI_LIST_FAILED, wrong + " (lines " + std::to_string(lines[clash.named]) + " and " +
                                         std::to_string(lines[clash.other]) + " of the file list both name " +
                                         TerminalSafe(clash.name) + ")");
    return Fail(CLI_LIST_FAILED, wrong + " (line " + std::to_string(lines[clash.named]) + " of the file list names " +
                                     TerminalSafe(clash.name) + ", a temporary file of line " +
                                     std::to_string(lines[clash.other]) + ")");
}

// Adds every URL to one size check, starts it, and waits for its end; the total is printed and
// m_sizesShown set so ShowSizes does not print it again.
int CDownloadRun::CheckSizes(const std::vector<std::string>& entries, long long* total)
{
    const std::string failed = "檔案大小確認失敗 (the size check failed)";
    for (const std::string& entry : entries)
        if (DlAddSizeCheckUrl(entry.c_str()) != DL_OK) return Fail(CLI_SIZE_CHECK_FAILED, failed);
    if (DlStartSizeCheck() != DL_OK) return Fail(CLI_SIZE_CHECK_FAILED, failed);
    DlEvent event;
    if (!WaitFor(DL_EVENT_SIZE_CHECK_DONE, DL_EVENT_SIZE_CHECK_FAILED, &event))
        return Fail(InterruptedStatus(), "interrupted");
    // Either the failure event or a total that cannot be read ends here.
    if (event.code == DL_EVENT_SIZE_CHECK_FAILED || DlGetSizeCheckTotal(total) != DL_OK) {
        // The file that failed and why; the activity log keeps every probe's answer.
        char cause[2048];
        const std::string log = DlActivityLogPath();
        const std::string more = "; each file's answer is in the activity log " + TerminalSafe(log);
        if (DlGetSizeCheckFailure(cause, sizeof cause) != DL_OK)
            return Fail(CLI_SIZE_CHECK_FAILED, failed + ": each file's answer is in the activity log " + TerminalSafe(log));
        return Fail(CLI_SIZE_CHECK_FAILED, failed + ": " + TerminalSafe(cause) + more);
    }
    // Totals of 2^53 bytes or more are refused: past that a double, which FormatSize takes, no
    // longer holds every whole number.
    if (*total < 0 || *total >= (1LL << 53))
        return Fail(CLI_SIZE_CHECK_FAILED, failed + ": the server gave an unusable length (" + std::to_string(*total) + ")");
    Say(std::to_string(entries.size()) + " files, " + FormatSize(static_cast<double>(*total)) + " in all");
    m_sizesShown = true;
    return CLI_OK;
}

// False once the service has skipped the engine or an update has failed.
bool CDownloadRun::EngineMayTakeTheJob() const
{
    // --plain has set ZDR_NO_ENGINE for the service already.
    return !DlEnginePathSkipped() && !m_engineUnavailable;
}

// Waits at most kEngineSettleBound for m_engineSettled, which ShowEngineUpdate sets when an update
// succeeds or fails. If the bound passes first, engine is false and the size check runs while the
// update goes on.
int CDownloadRun::LearnWhetherTheEngineTakesTheJob(bool* engine)
{
    const auto deadline = std::chrono::steady_clock::now() + kEngineSettleBound;
    while (EngineMayTakeTheJob() && !m_engineSettled) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        DlEvent event;
        if (m_inbox.Wait(&event, static_cast<int>(left.count()))) {
            if (event.code >= DL_EVENT_UPDATE_BEGIN && event.code <= DL_EVENT_UPDATE_FAILED) ShowEngineUpdate(event.code);
        } else if (CEventInbox::Interrupted()) {
            return Fail(InterruptedStatus(), "interrupted");
        }
    }
    *engine = EngineMayTakeTheJob() && m_engineSettled;
    return CLI_OK;
}

// Settles the folder as an absolute, normalized path ending in '/', makes it if needed, and checks
// it can be written and holds the total.
int CDownloadRun::CheckFolder(long long total)
{
    m_folder = m_options.folder.empty() ? ChosenDownloadFolder() : m_options.folder;
    // The service keeps full local paths: a relative folder is read from here.
    std::error_code ignored;
    // For example "dl" read from /home/x becomes "/home/x/dl/".
    m_folder = std::filesystem::absolute(m_folder, ignored).lexically_normal().string();
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
    // The trailing '/' is dropped so a plain file of that name is found; the root "/" is kept as
    // it is.
    const std::string bare = m_folder.size() > 1 ? m_folder.substr(0, m_folder.size() - 1) : m_folder;
    if (!DirectoryExists(m_folder) && std::filesystem::exists(bare, ignored))
        return Fail(CLI_DOWNLOAD_FAILED, "the download folder cannot be created: " + TerminalSafe(bare) +
                                             " is a file, not a folder");
    if (!DirectoryExists(m_folder) && !CreateDirectoryChain(m_folder))
        return Fail(CLI_DOWNLOAD_FAILED,
                    "the download folder cannot be created: " + TerminalSafe(m_folder) + ": " + strerror(errno));
    // Found now, the reason is the system's; found by the download, it would
    // read as a failure to try again later.
    if (access(m_folder.c_str(), W_OK | X_OK) != 0)
        return Fail(CLI_DOWNLOAD_FAILED,
                    "the download folder cannot be written: " + TerminalSafe(m_folder) + ": " + strerror(errno));
    const long long freeBytes = FreeDiskSpace(m_folder);
    // A free size that cannot be read (-1) or an unknown total (-1 on the engine path) skips the
    // comparison.
    if (freeBytes >= 0 && total >= 0 && freeBytes < total) {
        return Fail(CLI_NO_SPACE, "硬碟(" + m_folder + ")的空間不足(" + FormatSize(static_cast<double>(total)) +
                                      ")。 (not enough free space: " + FormatSize(static_cast<double>(total)) +
                                      " needed, " + FormatSize(static_cast<double>(freeBytes)) + " free)");
    }
    Say("Folder: " + m_folder + " (" + FormatSize(static_cast<double>(freeBytes)) + " free)");
    return CLI_OK;
}

// Creates the job, adds every entry, and starts it; on a failure after creation m_job stays set
// and Execute removes the job.
int CDownloadRun::StartJob(const std::vector<std::string>& entries)
{
    // The service id is set before the job is created with it.
    DlSetServiceId(kDlServiceId);
    if (DlCreateJob(&m_job, nullptr, kDlServiceId) != DL_OK) {
        m_job = 0;
        return Fail(CLI_DOWNLOAD_FAILED, "the download could not be created");
    }
    DlSetJobEngineFlag(m_job);
    m_entries = entries;
    // With --no-resume the plain downloader's partial files are removed before any file is added.
    if (m_options.resume == ResumeChoice::kAfresh) ForgetPartialDownloads(entries);
    for (const std::string& entry : entries) {
        // Unknown size (-1): the downloader learns it itself.
        int result = DlAddJobFile(m_job, entry.c_str(), m_folder.c_str(), nullptr, 0xFFFFFFFFu, -1, 1);
        // DL_ERR_GENERAL is read here as a name already taken by another file of the job.
        if (result != DL_OK)
            return Fail(CLI_DOWNLOAD_FAILED, "the file cannot be added (" + std::to_string(result) + "): " + TerminalSafe(entry) +
                                             (result == DL_ERR_GENERAL ? ": another file of the download takes its name" : ""));
    }
    // Taken before DlStartJob: ShowEngineWait counts the seconds waited from here.
    m_jobStarted = std::chrono::steady_clock::now();
    int result = DlStartJob(m_job, m_options.engineConsent ? 1 : 0);
    if (result != DL_OK) return Fail(CLI_DOWNLOAD_FAILED, "the download did not start (" + std::to_string(result) + ")");
    // The folder is saved only once the job has started.
    SaveDownloadFolder(m_folder);
    return CLI_OK;
}

// Each partial file removed is named on the terminal.
void CDownloadRun::ForgetPartialDownloads(const std::vector<std::string>& entries)
{
    for (const std::string& part : DiscardPlainPartialDownloads(m_folder, entries))
        Say("Partial download discarded (--no-resume): " + TerminalSafe(part));
}

// Reads events until the job completes or fails; it has no deadline of its own, only the
// interrupt.
int CDownloadRun::FollowJob()
{
    for (;;) {
        DlEvent event;
        if (!m_inbox.Wait(&event, kWaitSliceMs)) {
            if (CEventInbox::Interrupted()) return Fail(InterruptedStatus(), "interrupted: the download was stopped");
            ShowEngineWait();
            continue;
        }
        // The engine update's events belong to no job.
        if (event.code >= DL_EVENT_UPDATE_BEGIN && event.code <= DL_EVENT_UPDATE_FAILED) {
            ShowEngineUpdate(event.code);
            continue;
        }
        // A path failure is taken whatever its param; other events of other jobs are dropped.
        if (event.param != m_job && event.code != DL_EVENT_DOWNLOAD_PATH_FAILED) continue;
        // Bytes or a question from the downloader: nothing waits on the engine.
        if (event.code != DL_EVENT_NOTICE) m_engineSettled = true;
        switch (event.code) {
        case DL_EVENT_JOB_SIZE:
            ShowSizes();
            break;
        case DL_EVENT_JOB_PROGRESS:
            ShowProgress(false);
            break;
        case DL_EVENT_FILE_DONE: {
            DlFileDone done{};
            DlPopJobFileDone(m_job, &done);
            // The text up to and including its first comma is dropped; with no comma the whole
            // text is shown, so "a,b" shows as "b".
            const std::string text = done.text;
            const size_t comma = text.find(',');
            Say("done: " + TerminalSafe(comma == std::string::npos ? text : text.substr(comma + 1)));
            break;
        }
        case DL_EVENT_JOB_COMPLETE: {
            ShowProgress(true);
            // Keep leaves the final progress line on screen before the summary.
            m_progress.Keep();
            DlJobResult result{};
            DlGetJobResult(m_job, &result);
            Say("Download complete: " + std::to_string(result.fileCount) + " files in " + m_folder +
                (m_path == DL_PATH_ENGINE ? " (via engine)" : m_path == DL_PATH_PLAIN ? " (via plain)" : ""));
            return CLI_OK;
        }
        case DL_EVENT_NOTICE:
            if (int status = HandleNotices()) return status;
            break;
        case DL_EVENT_ASK_RESUME:
            if (int status = AnswerResumeQuestion()) return status;
            break;
        case DL_EVENT_DOWNLOAD_PATH_FAILED:
            return Fail(CLI_DOWNLOAD_FAILED, "the download folder cannot be accessed: " + m_folder);
        default:
            break;
        }
    }
}

// Draws the engine update's progress and reports its end; the end also settles which downloader
// may take the job.
void CDownloadRun::ShowEngineUpdate(int code)
{
    switch (code) {
    // The announcement is made once per update, until it succeeds or fails, and the reset draw
    // time lets the first piece be drawn at once.
    case DL_EVENT_UPDATE_BEGIN:
        if (!m_updateAnnounced) Say("Download engine: updating from the update site");
        m_updateAnnounced = true;
        m_updateDrawn = {};
        [[fallthrough]];
    case DL_EVENT_UPDATE_PROGRESS: {
        const auto now = std::chrono::steady_clock::now();
        DlEngineUpdate update{};
        if (DlGetEngineUpdate(&update) != DL_OK || update.fileNumber == 0) break;
        // The last piece of a file is always shown.
        if (now - m_updateDrawn < kUpdateLinePeriod && update.fileBytes < update.fileSize) break;
        m_updateDrawn = now;
        const bool last = update.fileBytes >= update.fileSize;
        m_progress.Show([&update](int columns) { return FormatEngineUpdateLine(update, columns); },
                        update.fileBytes + update.fileNumber, last);
        break;
    }
    // A failure text here means the update failed but the installed engine still runs.
    case DL_EVENT_UPDATE_SUCCEEDED: {
        m_updateAnnounced = false;
        m_engineSettled = true;
        const std::string failure = EngineUpdateFailure();
        if (failure.empty())
            Say("Download engine: up to date and started; the download runs on the engine");
        else
            Say("Download engine: " + failure + "; the installed engine runs the download");
        break;
    }
    // Marking the engine unavailable makes EngineMayTakeTheJob false for the rest of the run.
    case DL_EVENT_UPDATE_FAILED: {
        m_updateAnnounced = false;
        m_engineSettled = true;
        m_engineUnavailable = true;
        const std::string failure = EngineUpdateFailure();
        Say("Download engine: not available (" + (failure.empty() ? std::string("see the activity log") : failure) +
            "); the download runs on the plain downloader");
        break;
    }
    default:
        break;
    }
}

// Answers the engine's resume question: from the options, or from the terminal when m_question
// exists. The defaults are to resume unless --no-resume was given, for every file.
int CDownloadRun::AnswerResumeQuestion()
{
    bool resume = m_options.resume != ResumeChoice::kAfresh;
    bool forAll = true;
    if (m_question) {
        // The engine asks for the whole job; the folder shows which parts it found.
        // Asked under --quiet too: the question needs it.
        const std::string parts = DescribePartialDownloads(FindPartialDownloads(m_folder, m_entries));
        const std::string which = parts.empty() ? "." : ": " + parts + ".";
        m_progress.Clear();
        fprintf(m_out, "A partial download of this download's files exists%s\n", which.c_str());
        fflush(m_out);
        // Keys typed before the question would otherwise answer it.
        m_question->DiscardTypedAhead();
        const CTerminalQuestion::Result first = m_question->Ask("Resume it? [y/n] ", kQuestionTimeoutMs);
        if (first == CTerminalQuestion::Result::kInterrupted)
            return Fail(InterruptedStatus(), "interrupted: the download was stopped");
        if (first == CTerminalQuestion::Result::kYes || first == CTerminalQuestion::Result::kNo) {
            resume = first == CTerminalQuestion::Result::kYes;
            const CTerminalQuestion::Result second =
                m_question->Ask("Apply this answer to every file of the download? [y/n] ", kQuestionTimeoutMs);
            if (second == CTerminalQuestion::Result::kInterrupted)
                return Fail(InterruptedStatus(), "interrupted: the download was stopped");
            // Any second answer but No, a timeout or end of input among them, applies to every
            // file; "y" then "n" sends DlAnswerResume(job, 1, 0).
            forAll = second != CTerminalQuestion::Result::kNo;
        } else {
            Say(first == CTerminalQuestion::Result::kTimedOut ? "No answer within 10 minutes: resuming, for every file"
                                                                : "No more input: resuming, for every file");
        }
    }
    Say(std::string(resume ? "A partial download exists: resuming it" : "A partial download exists: starting afresh") +
        (forAll ? "" : " (this file only)"));
    // DL_ERR_NOT_HELD is accepted: the job left the engine while the question waited.
    const int result = DlAnswerResume(m_job, resume ? 1 : 0, forAll ? 1 : 0);
    // The job left the engine while the question waited: nothing to answer.
    if (result != DL_OK && result != DL_ERR_NOT_HELD)
        return Fail(CLI_DOWNLOAD_FAILED, "the answer did not reach the download (" + std::to_string(result) + ")");
    return CLI_OK;
}

// Pops the job's notices until none is left, failing at the first one that ends the download.
int CDownloadRun::HandleNotices()
{
    for (;;) {
        int size = 0;
        DlGetJobNoticeSize(m_job, &size);
        // The buffer has at least one byte; the service gets a null text when the notice has none.
        std::string text(static_cast<size_t>(size > 0 ? size : 1), '\0');
        DlNotice notice{0, size > 0 ? text.data() : nullptr};
        if (DlPopJobNotice(m_job, &notice) != DL_OK || notice.code == DL_NOTICE_NONE) return CLI_OK;
        // Cut at the first NUL, so the string holds only the notice's text.
        text.resize(text.find('\0'));
        switch (notice.code) {
        case DL_NOTICE_DISK_FULL: {
            long long remaining = 0;
            DlGetJobRemaining(m_job, &remaining);
            return Fail(CLI_NO_SPACE, "硬碟(" + m_folder + ")的空間不足(" + FormatSize(static_cast<double>(remaining)) +
                                          ")。 (not enough disk space)");
        }
        // Network notices only inform; the loop goes on to the next notice.
        case DL_NOTICE_NETWORK_LOST:
            Say("您的網路狀態不佳 (the network connection was lost; the download goes on when it returns)");
            break;
        case DL_NOTICE_NETWORK_RESTORED:
            Say("您的網路回復正常 (the network connection is back)");
            break;
        case DL_NOTICE_ENGINE_GAVE_UP:
            Say("Download engine: gave the download up; it goes on with the plain downloader");
            break;
        case DL_NOTICE_DOWNLOAD_FAILED:
            // A text that is a local path names a local failure (and its
            // reason): trying again later would not help.
            if (!text.empty() && text[0] == '/')
                return Fail(CLI_DOWNLOAD_FAILED, "下載VX2失敗 (cannot write " + TerminalSafe(text) + ")");
            return Fail(CLI_DOWNLOAD_FAILED, "下載VX2失敗 請稍候再試 (the download failed" +
                                                 (text.empty() ? std::string() : ": " + TerminalSafe(text)) + "; try again later)");
        // Codes not handled here are dropped and the next notice is read.
        default:
            break;
        }
    }
}

// Only the two wanted codes end the wait; update events are drawn and any other event is dropped.
// False only on an interrupt.
bool CDownloadRun::WaitFor(int wanted, int failed, DlEvent* event)
{
    for (;;) {
        if (m_inbox.Wait(event, kWaitSliceMs)) {
            if (event->code == wanted || event->code == failed) return true;
            if (event->code >= DL_EVENT_UPDATE_BEGIN && event->code <= DL_EVENT_UPDATE_FAILED) ShowEngineUpdate(event->code);
        } else if (CEventInbox::Interrupted()) {
            return false;
        }
    }
}

std::string CDownloadRun::EngineUpdateFailure()
{
    // An empty answer means no failure text could be read.
    char text[1024];
    return DlGetEngineUpdateFailure(text, sizeof text) == DL_OK ? TerminalSafe(text) : std::string();
}

// The line is drawn only while the engine path holds the job and neither a settled engine nor an
// update in progress has taken the screen; its value, the seconds waited, grows each second.
void CDownloadRun::ShowEngineWait()
{
    if (m_engineSettled || m_updateAnnounced) return;
    int path = DL_PATH_NONE;
    if (DlGetJobPath(m_job, &path) != DL_OK || path != DL_PATH_ENGINE) return;
    const long long waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_jobStarted).count();
    m_progress.Show([waited](int columns) { return FormatEngineWaitLine(waited, columns); }, waited, false);
}

void CDownloadRun::ShowSizes()
{
    DlSizeInfo size{};
    // Printed once, and only for a known positive total, so it does not repeat the line CheckSizes
    // printed.
    if (m_sizesShown || DlGetJobSizeInfo(m_job, &size) != DL_OK || size.totalBytes <= 0) return;
    m_sizesShown = true;
    Say(std::to_string(size.fileCount) + " files, " + FormatSize(static_cast<double>(size.totalBytes)) + " in all");
}

void CDownloadRun::ShowProgress(bool last)
{
    DlProgress progress{};
    if (DlGetJobProgress(m_job, &progress) != DL_OK) return;
    // A completed job is held by no downloader: the line keeps the last path.
    int path = DL_PATH_NONE;
    // A completed job reports no path, so the last one seen is kept for the summary line.
    if (DlGetJobPath(m_job, &path) == DL_OK && path != DL_PATH_NONE) m_path = path;
    const int shownPath = m_path;
    m_progress.Show([&progress, shownPath](int columns) { return FormatProgressLine(progress, shownPath, columns); },
                    progress.bytesPresent + progress.filesDone, last);
}

// The progress line is cleared even under --quiet, so a later line starts clean.
void CDownloadRun::Say(const std::string& line)
{
    m_progress.Clear();
    if (m_options.quiet) return;
    // A URL's user name and password are not for the screen or a captured log.
    fprintf(m_out, "%s\n", DlHideUrlCredentials(line).c_str());
    fflush(m_out);
}

int CDownloadRun::InterruptedStatus()
{
    // SIGTERM gives CLI_TERMINATED; any other interrupt gives CLI_INTERRUPTED.
    return CEventInbox::InterruptSignal() == SIGTERM ? CLI_TERMINATED : CLI_INTERRUPTED;
}

int CDownloadRun::Fail(int status, const std::string& reason)
{
    // The last progress line is kept, and standard output is flushed before standard error so
    // their lines keep their order on one terminal.
    m_progress.Keep();
    fflush(m_out);
    fprintf(stderr, "zdrdl: %s\n", DlHideUrlCredentials(reason).c_str());
    return status;
}

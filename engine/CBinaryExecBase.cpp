/*
 * Starts the engine executable through a chain of fallback attempts, then waits for it to become
 * ready. Whenever Run answers 0 it leaves a user-facing reason in m_failure. Attempt wraps the
 * replaceable m_start, which is DefaultStart unless SetStartFunction installs another, and logs
 * each success. Run chooses the verbs, logs each failure and judges the result of
 * WaitForInputIdle.
 */
#include "engine/CBinaryExecBase.h"

#include "engine/ActivityLog.h"
#include "engine/ElevationFlag.h"

#include <cstring>
#include <sys/wait.h>

namespace {
std::string StartFailure(int error)
{
    // A positive error is shown with strerror's text; zero or a negative value is shown as "error
    // N".
    return "the engine could not be started: " + (error > 0 ? std::string(strerror(error)) : "error " + std::to_string(error));
}
} // namespace

bool CBinaryExecBase::DefaultStart(const std::string& path, const char* verb, StartedProgram* started, int* error)
{
    // A verb means a start through the shell; a null verb means a direct CreateProgram.
    return verb ? ShellExecuteProgram(path, verb, started, error) : CreateProgram(path, started, error);
}

bool CBinaryExecBase::Attempt(const std::string& path, const char* verb, int step, StartedProgram* started,
                              int* error)
{
    *error = 0;
    // *error is cleared first, so a value left by an earlier attempt is not read as this attempt's
    // reason.
    if (!m_start(path, verb, started, error)) return false;
    LogPrintf("[MeshpullLib] Execute OK(%d)", step);
    return true;
}

int CBinaryExecBase::Run(const char*)
{
    // Cleared on entry, so Failure() is empty after a successful start.
    m_failure.clear();
    std::string path;
    if (!GetExecutable(&path)) {
        LogWrite("[MeshpullLib] Run Binary (no executable file)");
        m_failure = "no engine is installed";
        return 0;
    }
    StartedProgram program;
    int error = 0;
    // An elevation flag of 1 chooses "runas"; any other value chooses "open".
    const char* firstVerb = GetElevationFlag() == 1 ? "runas" : "open";
    bool started = Attempt(path, firstVerb, 0, &program, &error);
    // Only a cancelled elevation leads to the two further tries, step 1 and then step 2. Any other
    // first failure goes straight to a direct start as step 3.
    if (!started && error == kErrorCancelled) {
        LogPrintf("[MeshpullLib] Execute Fail(0) %s:%d", path.c_str(), error);
        started = Attempt(path, "open", 1, &program, &error);
        if (!started) {
            LogPrintf("[MeshpullLib] Execute Fail(1) %s:%d", path.c_str(), error);
            started = Attempt(path, nullptr, 2, &program, &error);
            if (!started) {
                LogPrintf("[MeshpullLib] Execute Fail(2) %s:%d", path.c_str(), error);
                m_failure = StartFailure(error);
                return 0;
            }
        }
    } else if (!started) {
        started = Attempt(path, nullptr, 3, &program, &error);
        if (!started) {
            LogPrintf("[MeshpullLib] Execute Fail(3) %s:%d", path.c_str(), error);
            m_failure = StartFailure(error);
            return 0;
        }
    }

    LogWrite("[MeshpullLib] Begin WFII");
    int status = 0;
    std::string failure;
    const InputIdle idle = WaitForInputIdle(&program, m_readyWaitMs, &status, &failure);
    LogWrite("[MeshpullLib] End WFII");
    // Every outcome other than Ended counts as started: ready, or still running when the wait ran
    // out.
    if (idle != InputIdle::Ended) return 1;
    // A program that is gone already (a broken build, a missing library, a
    // port another program holds) would leave the engine downloader
    // connecting to nothing; what it said of its failure is the cause.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The exit code is computed as follows. A normal exit 3 gives 3. A death by signal 9 gives
    // 128+9 = 137. Neither case gives 128.
    LogPrintf("[MeshpullLib] Run Binary (ended before ready) %s:%d%s%s", path.c_str(), code, failure.empty() ? "" : " ",
              failure.c_str());
    // The program's own words are appended only when it said something.
    m_failure = "the engine ended before it was ready (exit " + std::to_string(code) + ")" +
                (failure.empty() ? std::string() : ": " + failure);
    return 0;
}

/*
 * Builds the text lines the command line draws while a download runs. FormatProgressLine fills one
 * string per Field and joins the non-empty ones with two spaces. For a known terminal width it
 * first tries the line with a bar, then clears fields one at a time in kDropOrder until the text
 * fits. The wait and update formatters build one message and only cut it to the width.
 */
#include "cli/ProgressLine.h"

#include "cli/TerminalText.h"
#include "service/DlFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kBarWidth = 24;
// A bar narrower than this shows nothing worth its room.
constexpr int kMinBarWidth = 10;
// "[", "] " around the bar.
constexpr int kBarFrame = 3;

// The fields in the order they are shown.
enum Field { kPercent, kBytes, kSpeed, kElapsed, kLeft, kFiles, kPath, kName, kFieldCount };

// What goes first when the line is too wide (kFieldCount stands for the
// bar); the percentage never goes.
constexpr int kDropOrder[] = {kElapsed, kPath, kName, kFiles, kLeft, kFieldCount, kSpeed, kBytes};

// Empty fields add no separator, so a cleared field leaves no gap in the line.
std::string Joined(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields) {
        if (field.empty()) continue;
        if (!line.empty()) line += "  ";
        line += field;
    }
    return line;
}

std::string Bar(int percent, int width)
{
    // Example: 37% of width 24 gives 37*24/100 = 8 '#' and 16 '.'. The caller clamps percent to
    // 0..100, so filled never exceeds width. The result is width + 3 columns, which is what
    // kBarFrame accounts for.
    const int filled = percent * width / 100;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "] ";
}

} // namespace

std::string FormatRate(double bytesPerSecond)
{
    // Negative rates are shown as zero. If FormatSize gives an empty string, the text falls back
    // to "0 Bytes".
    const std::string size = FormatSize(bytesPerSecond > 0 ? bytesPerSecond : 0);
    return (size.empty() ? std::string("0 Bytes") : size) + "/s";
}

std::string FormatProgressLine(const DlProgress& p, int path, int columns)
{
    // Out-of-range values are clamped: -5 becomes 0 and 130 becomes 100.
    const int percent = p.percent < 0 ? 0 : (p.percent > 100 ? 100 : p.percent);
    std::vector<std::string> fields(kFieldCount);
    char head[8];
    // "%3d%%" pads to four columns, e.g. "  7%" or "100%", so the fields after it do not shift as
    // the number grows.
    snprintf(head, sizeof head, "%3d%%", percent);
    fields[kPercent] = head;
    fields[kBytes] = FormatSize(static_cast<double>(p.bytesPresent)) + " / " + FormatSize(static_cast<double>(p.totalBytes));
    fields[kSpeed] = FormatRate(static_cast<double>(p.speed));
    fields[kElapsed] = "elapsed " + FormatDuration(p.elapsedSeconds);
    // Without a speed the remaining time is a guess of nothing.
    if (p.speed > 0 && p.remainingSeconds >= 0) fields[kLeft] = "left " + FormatDuration(p.remainingSeconds);
    fields[kFiles] = "files " + std::to_string(p.filesDone) + "/" + std::to_string(p.fileCount);
    if (path == DL_PATH_ENGINE) fields[kPath] = "via engine";
    if (path == DL_PATH_PLAIN) fields[kPath] = "via plain";
    // strnlen is bounded by the array, so a name that fills the whole array without a terminator
    // is not read past.
    const size_t nameLength = strnlen(p.fileName, sizeof p.fileName);
    if (nameLength > 0) fields[kName] = TerminalSafe(std::string(p.fileName, nameLength));
    if (columns <= 0) return Joined(fields);

    // One column is kept free. Example: columns 80 gives room 79; a 50-column text leaves 79-50-3
    // = 26, so the bar is min(24, 26) = 24 and the line is 24+3+50 = 77 columns.
    const int room = columns - 1;
    bool withBar = true;
    for (int drop : kDropOrder) {
        const std::string text = Joined(fields);
        const int width = ColumnsOf(text);
        // The bar is drawn only while at least kMinBarWidth cells remain beside the text. Once the
        // kFieldCount entry is reached, the bar is gone and the text alone must fit. If no step
        // fits, only the percentage is left, cut to room.
        if (withBar && room - width - kBarFrame >= kMinBarWidth)
            return Bar(percent, std::min(kBarWidth, room - width - kBarFrame)) + text;
        if (!withBar && width <= room) return text;
        if (drop == kFieldCount) withBar = false;
        else fields[static_cast<size_t>(drop)].clear();
    }
    return CutToColumns(Joined(fields), room);
}

std::string FormatEngineWaitLine(long long seconds, int columns)
{
    const std::string line =
        "waiting for the download engine (update check and start, " + std::to_string(seconds) + " s)";
    // Keeps the last column free, as the progress line does.
    return columns > 0 ? CutToColumns(line, columns - 1) : line;
}

std::string FormatEngineUpdateLine(const DlEngineUpdate& update, int columns)
{
    std::string line = "updating engine: " + TerminalSafe(std::string(update.fileName, strnlen(update.fileName, sizeof update.fileName)));
    line += " " + FormatSize(static_cast<double>(update.fileBytes)) + " of " + FormatSize(static_cast<double>(update.fileSize));
    // The file position is added only when the update fetches more than one file.
    if (update.fileCount > 1)
        line += " (file " + std::to_string(update.fileNumber) + " of " + std::to_string(update.fileCount) + ")";
    return columns > 0 ? CutToColumns(line, columns - 1) : line;
}

/*
 * Reads header values and download entries as plain text, with nothing kept between calls.
 * ReadNumber is the one digit reader behind Content-Length and both numbers of a Content-Range, so
 * all three refuse signs, blanks and int64 overflow alike. Trim strips only spaces and tabs,
 * around a Content-Range value, its spec and each '|' alternative. SplitAlternatives followed by
 * JoinAlternatives gives an entry's canonical form, which is why a parsed entry joins back to
 * itself.
 */
#include "netlib/http/HttpTransferRules.h"

#include <strings.h>

#include <climits>

namespace {

// Digits only, at least one, without overflowing an int64.
bool ReadNumber(const std::string& text, int64_t* value)
{
    if (text.empty()) return false;
    int64_t result = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const int digit = ch - '0';
        // result * 10 + digit overflows exactly when result exceeds (INT64_MAX - digit) / 10 in
        // integer division: at result 922337203685477580 a 7 still fits, giving INT64_MAX, while
        // an 8 is refused.
        if (result > (INT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace

bool ParseContentLength(const std::string& value, int64_t* length)
{
    return ReadNumber(value, length);
}

bool ParseContentRange(const char* value, int64_t* first, int64_t* last, int64_t* total)
{
    if (!value) return false;
    const std::string text = Trim(value);
    // The unit must be "bytes" followed by a blank, in any case; "bytes=0-1/2" is refused.
    if (strncasecmp(text.c_str(), "bytes ", 6) != 0) return false;
    const std::string spec = Trim(text.substr(6));
    const size_t slash = spec.find('/');
    if (slash == std::string::npos) return false;
    const std::string range = spec.substr(0, slash);
    const std::string length = spec.substr(slash + 1);
    if (length == "*") {
        *total = -1;
    } else if (!ReadNumber(length, total)) {
        return false;
    }
    if (range == "*") {
        *first = -1;
        *last = -1;
        return *total >= 0;
    }
    const size_t dash = range.find('-');
    // The split is at the first dash, and both sides must be digits: "5-/10", "-5/10" and "9-3/10"
    // are all refused.
    if (dash == std::string::npos || !ReadNumber(range.substr(0, dash), first) ||
        !ReadNumber(range.substr(dash + 1), last) || *last < *first)
        return false;
    // The last byte must fall inside a known total: "bytes 0-9/10" passes, "bytes 0-10/10" fails;
    // with an unknown total any ordered range passes.
    return *total < 0 || *last < *total;
}

int ParseRetryAfter(const std::string& value)
{
    if (value.empty()) return -1;
    int64_t seconds = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9') return -1;
        // Past what an int holds it asks for longer than anyone waits.
        if (seconds < INT_MAX) seconds = seconds * 10 + (ch - '0');
    }
    return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

std::string IfRangeValidator(const std::string& etag, const std::string& lastModified)
{
    // A weak ETag (starting "W/") is skipped, as is an empty one; the date is then returned, which
    // may itself be empty.
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
    return lastModified;
}

bool IsSafeFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch < 0x20 || ch == 0x7F) return false;
    return true;
}

std::string EntryFileName(const std::string& entry)
{
    const size_t slash = entry.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    // The '/' of "://": a URL of a host alone names no file (not its host).
    if (slash >= 2 && entry.compare(slash - 2, 3, "://") == 0) return std::string();
    return entry.substr(slash + 1);
}

std::vector<std::string> SplitAlternatives(const std::string& entry)
{
    std::vector<std::string> alternatives;
    size_t start = 0;
    // The test is <= so the part after the last bar is read too; "a| |b|" gives "a" and "b".
    while (start <= entry.size()) {
        size_t bar = entry.find('|', start);
        if (bar == std::string::npos) bar = entry.size();
        std::string alternative = Trim(entry.substr(start, bar - start));
        if (!alternative.empty()) alternatives.push_back(std::move(alternative));
        start = bar + 1;
    }
    return alternatives;
}

std::string JoinAlternatives(const std::vector<std::string>& alternatives)
{
    std::string entry;
    for (const std::string& alternative : alternatives) {
        if (!entry.empty()) entry += '|';
        entry += alternative;
    }
    return entry;
}

bool IsHttpUrl(const std::string& url)
{
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

#pragma once
// What a server's answer and a download entry may say, read one way for the
// plain downloader's sessions and for the engine program alike. Plain
// functions on text: no state, no I/O, nothing of the runtime, so that the
// engine program links them without the rest of the network library.

#include <cstdint>
#include <string>
#include <vector>

// A Content-Length value: decimal digits only, at least one, within int64_t.
// False for anything else (a sign, blanks, a list, an overflow): such a
// length cannot be trusted to end a body.
bool ParseContentLength(const std::string& value, int64_t* length);

// A Content-Range value: "bytes first-last/total" or "bytes */total", with
// "*" as total when it is unknown (-1). first and last are -1 for the "*"
// form. False for anything else.
bool ParseContentRange(const char* value, int64_t* first, int64_t* last, int64_t* total);

// Retry-After in its seconds form (digits only, a larger value than an int
// holds read as the largest); -1 for a date or anything else.
int ParseRetryAfter(const std::string& value);

// What If-Range can carry: a strong ETag, else the modification date ("" for
// neither).
std::string IfRangeValidator(const std::string& etag, const std::string& lastModified);

// A name that stays inside its folder: not empty, not "." or "..", without
// '/' and without control bytes.
bool IsSafeFileName(const std::string& name);

// The name a URL entry's file gets by default: what follows its last '/'
// (empty without one, or when that '/' ends the scheme: a host alone).
std::string EntryFileName(const std::string& entry);

// The alternatives of a URL entry: its '|'-separated parts, each trimmed of
// blanks, empty parts left out.
std::vector<std::string> SplitAlternatives(const std::string& entry);

// The alternatives joined by '|' again: an entry with its blanks and empty
// alternatives gone.
std::string JoinAlternatives(const std::vector<std::string>& alternatives);

// A URL of a scheme we fetch: http:// or https://, in any case.
bool IsHttpUrl(const std::string& url);

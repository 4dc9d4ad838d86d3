#pragma once
// One HTTP transfer of the engine program on a libcurl easy handle: a size
// probe (the first byte of a file) or a range of a file, written to its part
// file in blocks.
//
// Contract:
// - libcurl calls the header and body callbacks from inside the engine
//   loop's Wait (CEngineLoop.h). Header lines are read here, with the shared
//   HTTP rules, into the answer's fields below, which are forgotten at every
//   status line (a redirect's answer is not the file's). Body bytes go to
//   the listener (ITransferListener.h), which judges the answer and keeps
//   what belongs to the file through Store.
// - The transfer owns its easy handle and its request headers and frees
//   them when destroyed; it must have left the loop (CEngineLoop::Remove)
//   by then.
// - Only bytes on disk count: Store and WriteOut add to the span's done
//   count only what reached the file, so a control file never claims more.

#include "enginebin/CFileSchedule.h"
#include "enginebin/ITransferListener.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CTransfer {
public:
    // Received bytes reach the file in blocks of this size at offsets that are
    // multiples of it: one pwrite per block instead of one per 16 KiB callback,
    // and no partial file-system block for the kernel to zero-fill first.
    // Blocks of 128 and 256 KiB measured slower: the copy into the page cache
    // grew dearer by more than the calls saved.
    static constexpr size_t kWriteBlock = 64 * 1024;
    // The slowest connection that is not a stall: below this over the stall
    // seconds it is ended and its range retried (the plain path's floor).
    static constexpr long kFloorBytesPerSecond = 1024;

    // A GET of url with the options every transfer of the engine has; its
    // private pointer is this transfer. stallSeconds: how long a connection
    // may stay below the speed floor before it is ended.
    CTransfer(ITransferListener* listener, const std::string& url, long stallSeconds);
    ~CTransfer();
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    // Asks for a range ("first-last" or "first-"), and with a validator only
    // the same file (a changed one answers 200 in full).
    void AskRange(const std::string& range, const std::string& ifRange);
    // For a long range: libcurl's larger receive buffer, and a TCP
    // connection of its own (HTTP/1.1) rather than a stream on a shared one.
    void TakeLongRange();

    // Bytes of the body that fit in span from pos on, kept in blocks and
    // written at their offsets in fd; returns what libcurl's write callback
    // returns (length to go on).
    size_t Store(int fd, CFileSchedule::Span& span, const char* data, size_t length);
    // Writes what is kept; false when a write failed (writeErrno says why).
    bool WriteOut(int fd, CFileSchedule::Span& span);
    // Drops the block (what was kept is written or given up by then).
    void ReleaseBlock() { m_block.reset(); }

    CURL* const easy;
    int64_t pos = 0;
    bool ranged = false;
    bool cancelled = false;
    // The answer, reset at every status line (redirects).
    long status = 0;
    int64_t contentLength = -1;
    int64_t rangeStart = -1, rangeLast = -1, rangeTotal = -1;
    std::string etag, lastModified;
    long retryAfter = -1;
    bool badResponse = false;
    // What the listener made of the answer.
    bool checked = false;
    bool discard = false;
    bool reachedEnd = false;
    bool restartFile = false;
    // With restartFile: the changed file's new size (-1 not known).
    int64_t restartSize = -1;
    int writeErrno = 0;
    // A length the answer gave that is not the file's size (-1 none), or a
    // body that ran past it: such an answer is never the file.
    int64_t claimedSize = -1;
    bool overrun = false;
    size_t probeBytes = 0; // body bytes a size probe was offered

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    void ReadHeader(const std::string& line);

    ITransferListener* m_listener;
    curl_slist* m_headers = nullptr;
    // Bytes received but not yet written; they belong at pos - m_fill.
    std::unique_ptr<unsigned char[]> m_block;
    size_t m_fill = 0;
};

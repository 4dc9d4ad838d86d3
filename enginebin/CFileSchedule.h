#pragma once
// How one file's bytes are shared among connections: its ranges (spans),
// how many connections it uses (its share, all from the start, twice that
// where each connection is slow), the back half of a running range for an
// idle connection (stealing), when a failed
// piece is tried again (back-off), and how long the file may go without data.
//
// Contract:
// - Plain logic: no sockets, no files, no libcurl. Every call that depends
//   on time is given the time (steady seconds) by its caller; nothing here
//   reads a clock.
// - The owner (the engine) starts one connection for each span index that
//   Start returns and calls Release for it exactly once when that
//   connection ends or is cancelled. The bytes a connection writes are
//   counted by the owner in At(span).done.
// - Spans are only appended while a file runs (Start, on a split) and laid
//   out anew by LayOut, Restore or SingleStream; span indices held by the
//   owner stay valid until then.

#include <cstddef>
#include <cstdint>
#include <vector>

class CFileSchedule {
public:
    // The end of a range whose file's size is not known yet.
    static constexpr int64_t kOpenEnd = INT64_MAX;
    // A file gets one connection per this many bytes, up to kMaxConnectionsPerFile,
    // all of them from its start: a server that holds each connection to a
    // rate (or paces it in bursts) gives a file its speed only through its
    // connections, and one added later starts its range later. Where one
    // connection would fill the line, the others share it at a little CPU.
    // A server that takes fewer at once says so (503, 429) and is given what
    // it serves (CServerRoom.h).
    static constexpr int64_t kBytesPerConnection = 16ll * 1024 * 1024;
    static constexpr int kMaxConnectionsPerFile = 16;
    // A file whose connections each bring less than kSlowConnection over
    // kWidenLook seconds from its first byte (a server that caps each
    // connection) is widened to one connection per kWideBytesPerConnection,
    // up to kMaxWideConnectionsPerFile: at the cap, twice the connections
    // are twice the speed. A file on fast connections keeps its share (more
    // would only share one server's bandwidth, at more CPU on both sides).
    // Half a second holds two or three of the bursts in which nginx paces a
    // capped connection.
    static constexpr double kWidenLook = 0.5;
    static constexpr int64_t kSlowConnection = 16ll * 1024 * 1024;
    static constexpr int64_t kWideBytesPerConnection = 8ll * 1024 * 1024;
    static constexpr int kMaxWideConnectionsPerFile = 32;
    // In a widened file a range at least this long (the halves a widening
    // splits off) is one of its parallel connections, as a range of
    // kBytesPerConnection is in any file.
    static constexpr int64_t kLongRange = 4ll * 1024 * 1024;
    // A running range is split for an idle connection only when both halves
    // keep at least this much: small enough that a file's last bytes are not
    // left to a few connections (1 MiB is a tenth of a second on a server
    // that holds each connection to 10 MiB/s), large enough that a split
    // pays for its request.
    static constexpr int64_t kMinSplit = 1ll * 1024 * 1024;
    // Failed pieces a server alternative is given before the next is tried.
    static constexpr int kMaxAttemptsPerUrl = 5;
    // The back-off after the first failed piece, doubled after each further
    // one, never longer than kMaxBackoff.
    static constexpr double kFirstBackoff = 0.25;
    static constexpr double kMaxBackoff = 8.0;

    struct Span {
        int64_t start;
        int64_t end; // exclusive; kOpenEnd while the size is unknown
        int64_t done;
        bool busy; // a connection is writing it
        int64_t Left() const { return end - start - done; }
    };

    // What the owner does after a failed piece.
    enum class Verdict {
        kRetry,           // the file waits until RetryAt, then goes on
        kNextAlternative, // this server alternative is done for
    };

    // highSpeed: the user consented to several connections per file (else
    // one, whatever the size). silenceSeconds: how long the file may wait for
    // a server without a body byte; a longer Retry-After is not waited for.
    // firstBackoff: the back-off after the first failed piece, its bound
    // scaled alike (tests shorten both; a server's Retry-After is kept).
    CFileSchedule(bool highSpeed, long silenceSeconds, double firstBackoff = kFirstBackoff);

    // The file's ranges from its start: one per kBytesPerConnection of a known
    // size, up to kMaxConnectionsPerFile, where several connections are
    // allowed; else one range over the whole file (open-ended for size <= 0).
    void LayOut(int64_t size);
    // The ranges of an earlier run, none of them busy.
    void Restore(std::vector<Span> spans);
    // One connection from byte 0 for the whole file, the one already running
    // (span 0, busy): the server does not serve ranges.
    void SingleStream(int64_t size);
    // For a file whose server answers a range with the whole file.
    void SetSingleStream() { m_singleStream = true; }
    bool IsSingleStream() const { return m_singleStream; }

    // How many connections the file should have now.
    int Target(int64_t size) const;
    // Looks at the file's connections at now (each round of the owner's
    // loop): true once, when the file is widened (Target grows and Start
    // splits running ranges for the new connections).
    bool Look(int64_t size, double now);
    bool Wide() const { return m_wide; }
    // Starts what the file may start now, at most `free` connections: idle
    // unfinished ranges first, then, while connections are still wanted, the
    // back half of the largest running range. Returns the span indices
    // started, each now busy.
    std::vector<int> Start(int64_t size, int free);
    // The connection writing span ended or was cancelled.
    void Release(int span);

    Span& At(int span) { return m_spans[static_cast<size_t>(span)]; }
    const std::vector<Span>& Spans() const { return m_spans; }
    int Active() const { return m_active; }
    // Bytes written, over all ranges.
    int64_t Present() const;
    bool Complete() const;

    // A piece failed at now: permanent when trying it again cannot help;
    // retryAfter the seconds the server asked for (-1 none).
    Verdict PieceFailed(bool permanent, long retryAfter, double now);
    // A range is done: the attempts start counting anew.
    void Succeeded() { m_attempts = 0; }
    // The next alternative is tried from now, with attempts anew.
    void NextAlternative(double now);
    int Attempts() const { return m_attempts; }
    double RetryAt() const { return m_retryAt; }
    bool Waiting(double now) const { return now < m_retryAt; }

    // Whether the file has waited for a server without a body byte for its
    // whole silence bound: gotData is whether bytes came in the last second.
    // Its clock runs while it waits for a server (a connection or a retry);
    // a file queued behind others waits for nobody.
    bool Silent(double now, bool gotData);
    // The file's clock starts again (the user's time to answer is nobody's silence).
    void Heard(double now) { m_quietSince = now; }
    double QuietSince() const { return m_quietSince; }
    long SilenceSeconds() const { return m_silenceSeconds; }

private:
    bool m_highSpeed;
    long m_silenceSeconds;
    double m_firstBackoff;
    bool m_singleStream = false;
    bool m_wide = false;
    // The look: from the first byte after lookBase was present; done once.
    bool m_looked = false;
    int64_t m_lookBase = -1;
    double m_lookStart = -1;
    std::vector<Span> m_spans;
    int m_active = 0;
    int m_attempts = 0;
    double m_retryAt = 0;
    double m_quietSince = 0;
};

/*
 * Keeps a file's spans, its count of busy ones and its retry and silence clocks, all moved on by
 * the owner's calls with the current time. LayOut, Restore or SingleStream sets the spans; Start
 * hands out idle spans and splits running ones up to Target; Look may raise Target once;
 * PieceFailed and NextAlternative set the retry time that Waiting and Silent read.
 */
#include "enginebin/CFileSchedule.h"

#include <algorithm>

CFileSchedule::CFileSchedule(bool highSpeed, long silenceSeconds, double firstBackoff)
    : m_highSpeed(highSpeed), m_silenceSeconds(silenceSeconds), m_firstBackoff(firstBackoff)
{
}

void CFileSchedule::LayOut(int64_t size)
{
    m_spans.clear();
    // For a 40 MiB file with several connections allowed, Target is 2 and the spans are [0, 20
    // MiB) and [20 MiB, 40 MiB); the last span always ends at the total, so integer division
    // leaves no byte uncovered.
    const int pieces = size > 0 ? Target(size) : 1;
    const int64_t total = size > 0 ? size : kOpenEnd;
    for (int i = 0; i < pieces; ++i) {
        const int64_t start = size > 0 ? size * i / pieces : 0;
        const int64_t end = i + 1 == pieces ? total : size * (i + 1) / pieces;
        m_spans.push_back(Span{start, end, 0, false});
    }
}

void CFileSchedule::Restore(std::vector<Span> spans)
{
    m_spans = std::move(spans);
    for (Span& span : m_spans) span.busy = false;
}

void CFileSchedule::SingleStream(int64_t size)
{
    m_singleStream = true;
    m_spans.clear();
    m_spans.push_back(Span{0, size > 0 ? size : kOpenEnd, 0, true});
    m_active = 1;
}

namespace {

int Share(int64_t size, bool wide)
{
    // For 100 MiB this gives 12 connections wide and 6 otherwise; below 16 MiB both give 1.
    if (wide)
        return static_cast<int>(std::clamp<int64_t>(size / CFileSchedule::kWideBytesPerConnection, 1,
                                                     CFileSchedule::kMaxWideConnectionsPerFile));
    return static_cast<int>(
        std::clamp<int64_t>(size / CFileSchedule::kBytesPerConnection, 1, CFileSchedule::kMaxConnectionsPerFile));
}

} // namespace

int CFileSchedule::Target(int64_t size) const
{
    if (!m_highSpeed || m_singleStream || size <= 0) return 1;
    return Share(size, m_wide);
}

bool CFileSchedule::Look(int64_t size, double now)
{
    if (m_looked || !m_highSpeed || m_singleStream || size <= 0) return false;
    // Too small to gain a connection by it.
    if (Share(size, true) <= Share(size, false)) {
        m_looked = true;
        return false;
    }
    const int64_t present = Present();
    // Laid out anew (the file restarted): the look starts over.
    if (m_lookBase < 0 || present < m_lookBase) {
        m_lookBase = present;
        m_lookStart = -1;
    }
    if (m_lookStart < 0) {
        // The look starts with the first byte: connecting is no connection's pace.
        if (present > m_lookBase) {
            m_lookStart = now;
            m_lookBase = present;
        }
        return false;
    }
    if (now - m_lookStart < kWidenLook) return false;
    m_looked = true;
    // With no connection active there is no pace to judge, yet the look is spent.
    if (m_active == 0) return false;
    // Four connections bringing 20 MiB in 0.5 s give 10 MiB/s each, below 16 MiB/s, so the file is
    // widened.
    const double perConnection = static_cast<double>(present - m_lookBase) / (now - m_lookStart) / m_active;
    if (perConnection >= static_cast<double>(kSlowConnection)) return false;
    m_wide = true;
    return true;
}

std::vector<int> CFileSchedule::Start(int64_t size, int free)
{
    std::vector<int> started;
    const int target = Target(size);
    for (size_t i = 0; i < m_spans.size() && m_active < target && free > 0; ++i) {
        Span& span = m_spans[i];
        if (span.busy || span.Left() <= 0) continue;
        span.busy = true;
        ++m_active;
        --free;
        started.push_back(static_cast<int>(i));
    }
    // An idle connection takes the back half of the largest running range.
    while (m_highSpeed && !m_singleStream && m_active < target && free > 0 && size > 0) {
        Span* largest = nullptr;
        for (Span& span : m_spans)
            if (span.busy && (!largest || span.Left() > largest->Left())) largest = &span;
        if (!largest) break;
        const int64_t left = largest->Left();
        if (left < 2 * kMinSplit) break;
        // A running span of start 0, done 2 MiB and end 10 MiB has 8 MiB left: it keeps [0, 6 MiB)
        // and a new busy span takes [6 MiB, 10 MiB).
        const int64_t middle = largest->start + largest->done + left / 2;
        const int64_t end = largest->end;
        largest->end = middle;
        m_spans.push_back(Span{middle, end, 0, true});
        ++m_active;
        --free;
        started.push_back(static_cast<int>(m_spans.size() - 1));
    }
    return started;
}

void CFileSchedule::Release(int span)
{
    m_spans[static_cast<size_t>(span)].busy = false;
    --m_active;
}

int64_t CFileSchedule::Present() const
{
    int64_t present = 0;
    for (const Span& span : m_spans) present += span.done;
    return present;
}

bool CFileSchedule::Complete() const
{
    for (const Span& span : m_spans)
        if (span.done < span.end - span.start) return false;
    return true;
}

CFileSchedule::Verdict CFileSchedule::PieceFailed(bool permanent, long retryAfter, double now)
{
    // A pause longer than the file may go without data is not waited for.
    if (retryAfter > m_silenceSeconds) permanent = true;
    if (permanent) return Verdict::kNextAlternative;
    ++m_attempts;
    if (m_attempts > kMaxAttemptsPerUrl) return Verdict::kNextAlternative;
    // With the default first back-off of 0.25 s, attempts 1 to 5 wait 0.25, 0.5, 1, 2 and 4 s; the
    // bound scales with firstBackoff, staying 8 s at the default, and a sixth failure moves to the
    // next alternative.
    const double backoff = std::min(m_firstBackoff * (1 << std::max(m_attempts - 1, 0)),
                                    kMaxBackoff / kFirstBackoff * m_firstBackoff);
    // A server's Retry-After, even 0, replaces the back-off.
    m_retryAt = now + (retryAfter >= 0 ? static_cast<double>(retryAfter) : backoff);
    return Verdict::kRetry;
}

void CFileSchedule::NextAlternative(double now)
{
    m_attempts = 0;
    m_retryAt = now;
}

bool CFileSchedule::Silent(double now, bool gotData)
{
    // The silence clock is pushed forward while data comes or while the file waits for nobody,
    // with no connection running and no retry pending.
    if (gotData || (m_active == 0 && now >= m_retryAt)) m_quietSince = now;
    return now - m_quietSince >= m_silenceSeconds;
}

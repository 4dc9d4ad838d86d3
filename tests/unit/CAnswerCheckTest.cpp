// What the engine program makes of a server's answer, from the parsed answer
// and what it knows of the file: whether the body is the file's bytes, a size
// learnt, a contradiction, a changed file, a range ignored; and, once the
// transfer ended, whether the piece is done, continued or failed and how.

#include "enginebin/CAnswerCheck.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Answer = CAnswerCheck::Answer;
using File = CAnswerCheck::File;
using Start = CAnswerCheck::Start;
using End = CAnswerCheck::End;
using Ending = CAnswerCheck::Ending;

// Checks CAnswerCheck::Judge in its two forms against tables. The Start form gives a verdict on an
// answer's head, given what the engine knows of the file; the End form gives one from the answer
// and how its transfer stopped. Small builders compose answers and files, so each row reads as its
// case, with -1 standing for an unknown size or length and for no Retry-After. Each row's text
// goes into SCOPED_TRACE, so a failure names its row. kSize is the one file size every row is
// measured against.
constexpr int64_t kSize = 1000;

Answer Whole(int64_t length)
{
    Answer answer;
    answer.status = 200;
    answer.contentLength = length;
    return answer;
}

// A 206 to "pos-" (or "pos-last"), answering first-last/total.
Answer Range(int64_t pos, int64_t first, int64_t last, int64_t total)
{
    Answer answer;
    answer.status = 206;
    answer.ranged = true;
    answer.pos = pos;
    answer.rangeStart = first;
    answer.rangeLast = last;
    answer.rangeTotal = total;
    // The length is what a 206 of that span carries: Range(500, 500, 999, kSize) has contentLength
    // 500.
    answer.contentLength = last - first + 1;
    return answer;
}

// Keeps the status and marks the request as ranged from pos, so Asked(Whole(kSize), 500) is a 200
// answering a request for bytes from 500 on.
Answer Asked(Answer answer, int64_t pos)
{
    answer.ranged = true;
    answer.pos = pos;
    return answer;
}

// Marks the request as unranged, for a 206 that no request asked for, which the table expects to
// be refused.
Answer Unasked(Answer answer)
{
    answer.ranged = false;
    return answer;
}

// A bare status with no length or range, for rows where only the status and Retry-After matter.
Answer WithStatus(long status, long retryAfter = -1)
{
    Answer answer;
    answer.status = status;
    answer.retryAfter = retryAfter;
    return answer;
}

// What the engine knows of a file whose size the client gave.
File Known(int64_t size, const char* etag = "", const char* lastModified = "")
{
    File file;
    file.size = size;
    file.etag = etag;
    file.lastModified = lastModified;
    return file;
}

// Gives the answer an ETag and Last-Modified to set against the file's validators.
Answer Tagged(Answer answer, const char* etag, const char* lastModified = "")
{
    answer.etag = etag;
    answer.lastModified = lastModified;
    return answer;
}

} // namespace

TEST(CAnswerCheckTest, TheFirstBytesOfAnAnswerAreJudgedBeforeAnyIsWritten)
{
    // unknown has size -1. tagged and dated are client-given sizes with one validator each, used
    // by the resume rows.
    const File unknown = Known(-1);
    const File known = Known(kSize);
    const File tagged = Known(kSize, "\"v1\"");
    const File dated = Known(kSize, "", "Mon, 01 Jan 2024 00:00:00 GMT");
    // A size the engine's own probe learnt, with the probe's ETag.
    File probed = known;
    // Only against a probed size does another total with another ETag count as kChanged. The same
    // answer against tagged, a client-given size, is kContradicts.
    probed.sizeProbed = true;
    probed.probedEtag = "\"v1\"";
    Answer bad = Range(0, 0, 99, kSize);
    // A well-formed 206 marked bad, so the bad flag alone must turn it into kRefuse.
    bad.bad = true;
    struct Case {
        const char* what;
        Answer answer;
        File file;
        Start::Action action;
        int64_t size;
        bool adopt;
    };
    // Each row gives the answer, the file, the expected action, the size to take (-1 for none) and
    // whether the answer's validators are adopted. For example, Whole(kSize) against unknown gives
    // kFromZero with 1000 learnt, while Whole(kSize + 1) against known gives kContradicts carrying
    // 1001 and adopts nothing.
    const Case cases[] = {
        {"200 without a range: the file", Whole(kSize), known, Start::kWrite, -1, true},
        {"200 of unknown length for a file of unknown size", Whole(-1), unknown, Start::kWrite, -1, true},
        {"200 of a known length for a file of unknown size: one connection, size learnt", Whole(kSize), unknown,
         Start::kFromZero, kSize, true},
        {"200 to a range: restart from byte 0 on one connection", Asked(Whole(kSize), 500), known, Start::kFromZero,
         -1, true},
        {"200 to a range of a file of unknown size: size learnt", Asked(Whole(kSize), 500), unknown,
         Start::kFromZero, kSize, true},
        {"200 whose length is not the known size", Whole(kSize + 1), known, Start::kContradicts, kSize + 1, false},
        {"200 shorter than the known size, to a range", Asked(Whole(10), 500), known, Start::kContradicts, 10,
         false},
        {"206 of the range asked", Range(500, 500, 999, kSize), known, Start::kWrite, -1, true},
        {"206 covering less than asked is still written", Range(500, 500, 599, kSize), known, Start::kWrite, -1,
         true},
        {"206 telling the size first: reserve it", Range(0, 0, 99, kSize), unknown, Start::kWrite, kSize, true},
        {"206 keeps validators the file has", Tagged(Range(0, 0, 99, kSize), "\"v1\""), tagged, Start::kWrite, -1,
         false},
        {"206 whose total contradicts the known size", Range(0, 0, 99, 2 * kSize), known, Start::kContradicts,
         2 * kSize, false},
        {"another total and another ETag than the probe saw: the file changed, start over at its new size",
         Tagged(Range(0, 0, 99, 2 * kSize), "\"v2\""), probed, Start::kChanged, 2 * kSize, false},
        {"another length and another ETag than the probe saw, in a 200", Tagged(Whole(kSize + 1), "\"v2\""), probed,
         Start::kChanged, kSize + 1, false},
        {"another total under the probe's ETag contradicts", Tagged(Range(0, 0, 99, 2 * kSize), "\"v1\""), probed,
         Start::kContradicts, 2 * kSize, false},
        {"another total without a validator contradicts", Range(0, 0, 99, 2 * kSize), probed, Start::kContradicts,
         2 * kSize, false},
        {"another total and ETag against a size the client gave contradicts",
         Tagged(Range(0, 0, 99, 2 * kSize), "\"v2\""), tagged, Start::kContradicts, 2 * kSize, false},
        {"206 starting elsewhere than asked", Range(500, 400, 999, kSize), known, Start::kRefuse, -1, false},
        {"206 to a request without a range", Unasked(Range(0, 0, 999, kSize)), known, Start::kRefuse, -1, false},
        {"206 on a resume with another ETag", Tagged(Range(500, 500, 999, kSize), "\"v2\""), tagged,
         Start::kChanged, -1, false},
        {"206 on a resume with another Last-Modified",
         Tagged(Range(500, 500, 999, kSize), "", "Tue, 02 Jan 2024 00:00:00 GMT"), dated, Start::kChanged, -1,
         false},
        {"206 without validators on a resume: not a change", Range(500, 500, 999, kSize), tagged, Start::kWrite, -1,
         false},
        {"an untrusted length", bad, known, Start::kRefuse, -1, false},
        {"404: its body is dropped", WithStatus(404), known, Start::kDiscard, -1, false},
        {"503: its body is dropped", WithStatus(503, 7), known, Start::kDiscard, -1, false},
        {"204 is no answer to use", WithStatus(204), known, Start::kRefuse, -1, false},
    };
    // The verdict's action, size and validator choice are all checked on every row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Start verdict = CAnswerCheck::Judge(c.answer, c.file);
        EXPECT_EQ(verdict.action, c.action);
        EXPECT_EQ(verdict.size, c.size);
        EXPECT_EQ(verdict.adoptValidators, c.adopt);
    }
}

TEST(CAnswerCheckTest, AnEndedTransferIsDoneContinuedOrFailedAsItsAnswerSays)
{
    // Ending is built positionally, and the rows show the roles of its fields. cut differs from
    // okShort only in its first flag, and hopeless sets the second flag with 0 bytes. openOk and
    // openCut set the third flag, okDone sets the fourth, and the last field is a byte count.
    const Ending okDone{true, false, false, true, 1000};
    const Ending okShort{true, false, false, false, 600};
    const Ending cut{false, false, false, false, 600};
    const Ending hopeless{false, true, false, false, 0};
    const Ending openOk{true, false, true, false, 600};
    const Ending openCut{false, false, true, false, 600};
    Answer bad = Range(500, 500, 999, kSize);
    // A complete-looking range marked bad, so even with okDone the piece fails, though not
    // permanently, and is asked again.
    bad.bad = true;
    struct Case {
        const char* what;
        Answer answer;
        Ending ending;
        End::Action action;
        bool permanent;
        long retryAfter;
    };
    // With 600 as the Ending's count, the 206 for 500-599 is fully received (599 + 1 = 600) and
    // ends as kShortRange, while 500-699 would need 700 and fails. A 200 of length kSize stopping
    // at 600 also fails, but a body of unknown length stopping there is kCutShort.
    const Case cases[] = {
        {"404 is permanent", WithStatus(404), okShort, End::kFailed, true, -1},
        {"410 is permanent", WithStatus(410), okShort, End::kFailed, true, -1},
        {"408 is tried again", WithStatus(408), okShort, End::kFailed, false, -1},
        {"429 is tried again, after its Retry-After", WithStatus(429, 12), okShort, End::kFailed, false, 12},
        {"503 is tried again, after its Retry-After", WithStatus(503, 5), okShort, End::kFailed, false, 5},
        {"a redirect that went nowhere", WithStatus(302), okShort, End::kFailed, false, -1},
        {"a 1xx at the end of a finished transfer", WithStatus(100), okShort, End::kFailed, false, -1},
        {"no status on a broken connection", WithStatus(0), cut, End::kFailed, false, -1},
        {"no status and a transport error another attempt repeats", WithStatus(0), hopeless, End::kFailed, true, -1},
        {"an untrusted answer is asked again", bad, okDone, End::kFailed, false, -1},
        {"the span is complete", Range(500, 500, 999, kSize), okDone, End::kSpanDone, false, -1},
        {"complete even where the transport complained", Range(500, 500, 999, kSize),
         Ending{false, false, false, true, 1000}, End::kSpanDone, false, -1},
        {"a body of unknown length that ended cleanly", Whole(-1), openOk, End::kEndsHere, false, -1},
        {"a body of unknown length that was cut", Whole(-1), openCut, End::kFailed, false, -1},
        {"a body ending with the connection short of the size", Whole(-1), okShort, End::kCutShort, false, -1},
        {"a 206 covering less than asked, fully received", Range(500, 500, 599, kSize), okShort, End::kShortRange,
         false, -1},
        {"a 206 covering less than asked, cut before its end", Range(500, 500, 699, kSize), okShort, End::kFailed,
         false, -1},
        {"a 200 of known length ended short", Whole(kSize), okShort, End::kFailed, false, -1},
        {"a cut range transfer", Range(500, 500, 999, kSize), cut, End::kFailed, false, -1},
    };
    // Only the action, the permanence and the Retry-After are compared. 429 and 503 pass their
    // Retry-After through, and every other row expects -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const End verdict = CAnswerCheck::Judge(c.answer, c.ending);
        EXPECT_EQ(verdict.action, c.action);
        EXPECT_EQ(verdict.permanent, c.permanent);
        EXPECT_EQ(verdict.retryAfter, c.retryAfter);
    }
}

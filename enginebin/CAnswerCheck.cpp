#include "enginebin/CAnswerCheck.h"

CAnswerCheck::Start CAnswerCheck::Judge(const Answer& answer, const File& file)
{
    Start verdict;
    const long status = answer.status;
    // An answer whose length cannot be trusted writes nothing.
    if (answer.bad) {
        verdict.action = Start::kRefuse;
        return verdict;
    }
    if (status < 200 || status >= 300) {
        verdict.action = Start::kDiscard;
        return verdict;
    }
    const bool changedValidator = OtherVersion(answer.etag, answer.lastModified, file.etag, file.lastModified);
    if (status == 206) {
        if (!answer.ranged || answer.rangeStart != answer.pos) {
            verdict.action = Start::kRefuse;
            return verdict;
        }
        // A total that is not the file's size is no part of this file, and
        // never a reason to reserve more than the job was checked for.
        if (file.size > 0 && answer.rangeTotal > 0 && answer.rangeTotal != file.size)
            return OtherLength(answer, file, answer.rangeTotal);
        if (changedValidator) {
            verdict.action = Start::kChanged;
            return verdict;
        }
        // The first answer to tell the size: the file ends there, not where
        // this answer does.
        if (file.size <= 0 && answer.rangeTotal > 0) verdict.size = answer.rangeTotal;
        verdict.adoptValidators = file.etag.empty() && file.lastModified.empty();
        return verdict;
    }
    if (status != 200) {
        verdict.action = Start::kRefuse;
        return verdict;
    }
    // -1: the body ends where the connection does (or its last chunk).
    const int64_t size = answer.contentLength;
    // A length that is not the size the job holds (given, or learnt by the
    // probe) is no copy of the file.
    if (file.size > 0 && size >= 0 && size != file.size) return OtherLength(answer, file, size);
    verdict.adoptValidators = true;
    if (!answer.ranged && (file.size > 0 || size < 0)) return verdict;
    // The server ignores Range, or the file changed under If-Range: one
    // connection from byte 0.
    verdict.action = Start::kFromZero;
    if (file.size <= 0 && size > 0) verdict.size = size;
    return verdict;
}

CAnswerCheck::End CAnswerCheck::Judge(const Answer& answer, const Ending& ending)
{
    End verdict;
    const long status = answer.status;
    if (status >= 300 || (ending.ok && status < 200)) {
        verdict.permanent = status >= 400 && status < 500 && status != 408 && status != 429;
        verdict.retryAfter = answer.retryAfter;
        return verdict;
    }
    // An answer that cannot be trusted was refused before its first byte
    // was written: the range is asked again.
    if (answer.bad) return verdict;
    if (ending.openEnd && ending.ok) {
        verdict.action = End::kEndsHere;
        return verdict;
    }
    if (ending.spanDone) {
        verdict.action = End::kSpanDone;
        return verdict;
    }
    if (ending.ok && status == 200 && answer.contentLength < 0) {
        // A body that ends only at the close ended short of the file's size:
        // a cut, or another file; never the file.
        verdict.action = End::kCutShort;
        return verdict;
    }
    if (ending.ok && status == 206 && answer.rangeLast >= answer.rangeStart && ending.reached == answer.rangeLast + 1) {
        // A partial answer that covers less than was asked: the rest is
        // asked for at once, and this was no failed attempt.
        verdict.action = End::kShortRange;
        return verdict;
    }
    // A server that cannot prove who it is will not on the next attempt either.
    verdict.permanent = ending.hopeless;
    return verdict;
}

CAnswerCheck::Start CAnswerCheck::OtherLength(const Answer& answer, const File& file, int64_t length)
{
    Start verdict;
    verdict.size = length;
    // Another length under another version than the probe saw: the file
    // changed since (its new size is reserved anew when it starts over).
    // Under the same version, or against a size the client checked, the
    // server contradicts itself.
    const bool changed = file.sizeProbed && OtherVersion(answer.etag, answer.lastModified, file.probedEtag,
                                                         file.probedLastModified);
    verdict.action = changed ? Start::kChanged : Start::kContradicts;
    return verdict;
}

bool CAnswerCheck::OtherVersion(const std::string& etag, const std::string& lastModified, const std::string& knownEtag,
                                const std::string& knownLastModified)
{
    return (!knownEtag.empty() && !etag.empty() && etag != knownEtag) ||
           (knownEtag.empty() && etag.empty() && !knownLastModified.empty() && !lastModified.empty() &&
            lastModified != knownLastModified);
}

#pragma once
// What the engine makes of a server's answer to one transfer, decided from
// the parsed answer and what is known of the file alone: no libcurl, no
// files, so every verdict can be tested from a table.
//
// Contract:
// - Both calls are pure: they change nothing and keep nothing; the engine
//   carries out the verdict (writes, reserves, restarts, retries).
// - Start is asked once, before the first body byte is written (or, for an
//   answer without a body, when the transfer ends); End when the transfer
//   has ended, after Start's verdict was carried out.

#include <cstdint>
#include <string>

class CAnswerCheck {
public:
    // The answer's fields as the transfer read them (CTransfer.h), with what
    // was asked.
    struct Answer {
        long status = 0;
        int64_t contentLength = -1; // -1: the body ends with the connection
        int64_t rangeStart = -1, rangeLast = -1, rangeTotal = -1;
        std::string etag, lastModified;
        long retryAfter = -1;
        bool bad = false;    // a length that cannot be trusted
        bool ranged = false; // a range was asked for
        int64_t pos = 0;     // the first byte asked for
    };
    // What the engine knows of the file before this answer.
    struct File {
        int64_t size = -1; // -1: not known yet
        std::string etag, lastModified;
        // The size was learnt by the engine's own probe, whose answer carried
        // these validators (not given by the client, who checked it).
        bool sizeProbed = false;
        std::string probedEtag, probedLastModified;
    };

    struct Start {
        enum Action {
            kWrite,       // the body is the file's bytes from pos on
            kDiscard,     // not a success: the body is read and dropped
            kRefuse,      // cannot be trusted: nothing is written
            kContradicts, // its length is not the file's size (size: the claimed one)
            kChanged,     // the file changed since its first bytes or its probe: start it over
            kFromZero,    // the whole file from byte 0, on one connection
        };
        Action action = kWrite;
        // kWrite, kFromZero: the file's size, first learnt here (-1 none);
        // kContradicts: the length the answer claimed; kChanged: the changed
        // file's size, where it is known to differ from the probed one (-1
        // otherwise).
        int64_t size = -1;
        // The file takes the answer's validators.
        bool adoptValidators = false;
    };
    static Start Judge(const Answer& answer, const File& file);

    // How the transfer ended, beside its answer.
    struct Ending {
        bool ok = false;        // the transport finished without an error
        bool hopeless = false;  // a transport error that another attempt would repeat
        bool openEnd = false;   // the span reaches to the end of a file of unknown size
        bool spanDone = false;  // every byte of the span is in
        int64_t reached = 0;    // the first byte the span still lacks
    };
    struct End {
        enum Action {
            kFailed,     // the attempt failed: the piece is tried again, or given up when permanent
            kEndsHere,   // the body of unknown length is in: the file ends where it did
            kSpanDone,   // the span is complete
            kCutShort,   // a body ending with the connection ended short of the size
            kShortRange, // a legal partial answer: the rest is asked for, no failure
        };
        Action action = kFailed;
        bool permanent = false;
        long retryAfter = -1;
    };
    static End Judge(const Answer& answer, const Ending& ending);

    // Whether an answer's validators name another version of the file than
    // the known ones: ETags that differ, or, where neither side has one,
    // Last-Modified dates that differ. Missing ones prove nothing.
    static bool OtherVersion(const std::string& etag, const std::string& lastModified, const std::string& knownEtag,
                             const std::string& knownLastModified);

private:
    // An answer whose length is not the file's size: a contradiction, or
    // the file changed since its probe.
    static Start OtherLength(const Answer& answer, const File& file, int64_t length);
};

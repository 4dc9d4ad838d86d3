// The fault matrix of a plain job: the transfer (CPlatformSession) and the
// job's size check that runs before it (CPlatformFileSizeChecker), each
// driven as a front end drives it, through the service interface with the
// engine downloader off, against real nginx where nginx makes the fault and
// the scripted peer where it does not. Each row states what the user must
// see; the same rows are checked here and written to docs/FAULT-MATRIX.md.
//
// Every row, besides its own outcome: a file under its final name is
// byte-identical to the server's and was reported done (and only such a
// file was), the job completes only when every file is there, the activity
// log holds the row's line, and nothing new appears beside the chosen
// folder.

#include "AgentServerProcess.h"
#include "FaultMatrix.h"
#include "FaultRig.h"
#include "JobNotices.h"
#include "LoopbackSockets.h"
#include "NginxProcess.h"
#include "ServiceEvents.h"
#include "TestFiles.h"
#include "netlib/runtime/cpResolver.h"
#include "platform/Connectivity.h"
#include "service/CPartFileRecord.h"
#include "service/DlApi.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace {

using PeerAnswer = FaultHttpServer::Answer;
using namespace fault;

// Handed to SetConnectivityCheckForTesting in SetUp in place of the platform's own check; it
// answers true on every call, so each row runs as if the network were up and only the rig's
// servers decide the outcome.
bool Connected()
{
    return true;
}

// One file the job asks for: the name it must end under in the chosen folder, the bytes the server
// holds (compared byte for byte after the row, and left empty where no file may arrive), and the
// URL given to DlAddJobFile.
struct ServedFile {
    std::string name;
    std::string bytes;
    std::string url;
};

// One row's world: its servers, the chosen folder and the files the job asks
// for. The chosen folder's parent must hold nothing new after the row.
struct Rig {
    // A peer's answer to one request: given the raw request text, its number and the served file's
    // bytes, it returns what the peer writes back, which may carry a cut, a stall or a reset.
    typedef std::function<PeerAnswer(const std::string& request, int number, const std::string& bytes)> Script;

    // The row's own directory under HOME, set in SetUp from the case's name and removed there
    // first, so nothing from an earlier run survives.
    std::string base;
    // Listed before and after the job; anything new in it other than the chosen folder fails the
    // row.
    std::string parent;
    std::string folder; // the chosen folder, with its '/'
    // In the order the job is given them; Case::kept counts files from the front of this list.
    std::vector<ServedFile> files;
    // Numbers the transfer's requests for OnPeerTransfer's script, from 0; atomic because it is
    // bumped inside the peer's answers and read back by row checks through load().
    std::atomic<int> transfers{0};
    NginxProcess nginx;
    // A second nginx serving HTTPS names such as self.test; only the certificate rows start it.
    NginxProcess tls;
    // At most one scripted peer per row; OnPeer replaces any earlier one.
    std::unique_ptr<FaultHttpServer> peer;
    // Each tmpfs mounted on the chosen folder stays in place as long as the Rig lives.
    std::vector<std::unique_ptr<fault::TmpfsMount>> mounts;

    // Adds the extra config text (none by default) and starts nginx under base/nginx; setups pass
    // a false result on as a world that could not be made.
    bool StartNginx(const std::string& config = "")
    {
        nginx.AddServerConfig(config);
        return nginx.Start(base + "/nginx");
    }
    // A file nginx keeps under /files/name, asked for at path.
    const ServedFile& OnNginx(const std::string& name, size_t size, const std::string& path)
    {
        // Seeded with the size plus the name's length, so a given name and size yield the same
        // bytes on every run.
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size + name.size()));
        // Stored under the nginx root's /files, while the URL uses path, which may first pass
        // through redirect prefixes.
        WriteFile(nginx.Root() + "/files/" + name, bytes);
        files.push_back({name, bytes, nginx.Url(path)});
        return files.back();
    }
    // A file of the scripted peer; every request is answered by the script.
    void OnPeer(size_t size, Script script)
    {
        // Fixed seed 7; the peer's file is always named peer.bin and asked for at /files/peer.bin.
        const std::string bytes = RandomBytes(size, 7);
        peer = std::make_unique<FaultHttpServer>(
            [bytes, script](const std::string& request, int number) { return script(request, number, bytes); });
        files.push_back({"peer.bin", bytes, peer->Url("/files/peer.bin")});
    }
    // As OnPeer, but the size check's probes (the requests without a range)
    // get the file as a correct server gives it: the script answers only the
    // transfer's requests, numbered from 0.
    void OnPeerTransfer(size_t size, Script script)
    {
        OnPeer(size, [this, script](const std::string& request, int, const std::string& bytes) {
            // A negative RangeStart marks a request without a Range header, the size check's
            // probe; it gets the whole file and leaves transfers untouched, so number 0 is the
            // transfer's first ranged request.
            if (fault::RangeStart(request) < 0) return PeerAnswer{fault::Serve(request, bytes)};
            // Example: probe, first transfer, resume. The script sees numbers 0 and 1, while the
            // peer's request log holds three entries, the resume at index 2.
            return script(request, transfers++, bytes);
        });
    }
    bool Mount(const std::string& options, bool readOnly)
    {
        // Mounted on the chosen folder itself, so the size limit or read-only flag binds exactly
        // where the job writes.
        mounts.push_back(std::make_unique<fault::TmpfsMount>());
        return mounts.back()->Mount(folder, options, readOnly);
    }
};

// One row of the matrix, used both as the test's parameter and, through RowOf, as the documented
// row.
struct Case {
    // Also names the row's directory under HOME and the generated test, such as
    // Transfer/FaultMatrixPlain.Row/ChunkCutOnce.
    const char* name; // the test's name
    // The fault as it reads in the matrix and in gtest's output through PrintTo.
    std::string fault;
    std::function<bool(Rig&)> setup; // false: the row's world could not be made
    // The notices the job ends with, in order; none: it completes.
    std::vector<int> notices;
    // Text the activity log must contain after the row; it is found as a substring, so it may stop
    // mid-line, before a URL or a count.
    std::string log;
    // More that the row must show (requests the servers saw...).
    std::function<void(Rig&)> check = nullptr;
    // DL_ERR_FOLDER: the folder is refused when the file is added.
    int addResult = DL_OK;
    // A job that does not complete: how many of its files still end under
    // their final names (the first ones the row serves); the rest must not.
    size_t kept = 0;
};

// Lets gtest print a parameter by its fault text instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.fault;
}

// Derives the documented outcome from the case, so the matrix and the test cannot disagree. For
// notices {DL_NOTICE_DISK_FULL, DL_NOTICE_DOWNLOAD_FAILED} the signal is those two names joined,
// followed by "; no event 516".
FaultMatrixRow RowOf(const Case& c)
{
    FaultMatrixRow row;
    row.fault = c.fault;
    // A refused add never counts as completing, even though such a row lists no notices, as
    // FolderIsAFile shows.
    row.outcome.completes = c.notices.empty() && c.addResult == DL_OK;
    if (c.addResult != DL_OK) {
        row.outcome.signal = "DlAddJobFile answers " + std::to_string(c.addResult) + ", " +
                             fault::EventName(DL_EVENT_DOWNLOAD_PATH_FAILED);
    } else if (row.outcome.completes) {
        row.outcome.signal = fault::EventName(DL_EVENT_JOB_COMPLETE);
    } else {
        std::vector<std::string> names;
        for (int code : c.notices) names.push_back(fault::NoticeName(code));
        row.outcome.signal = fault::Join(names) + "; no event 516";
    }
    row.outcome.log = c.log;
    return row;
}

// Keeps the cases' order, so the matrix lists rows as the tables below list them.
std::vector<FaultMatrixRow> RowsOf(const std::vector<Case>& cases)
{
    std::vector<FaultMatrixRow> rows;
    for (const Case& c : cases) rows.push_back(RowOf(c));
    return rows;
}

// 300000 bytes in most rows; half of it is the 150000 offset the mid-body stall resumes from.
const size_t kSize = 300000;
// The plain path's first pause before a retry (ZDR_PLAIN_BACKOFF_MS).
constexpr const char* kBackOffMs = "50";
// Walks through every redirect prefix before reaching /files/x.bin; the transfer's chain row
// checks the 308 step from /permanent in nginx's access log.
const std::string kChain = "/moved/redirect/seeother/temporary/permanent/files/x.bin";

// Rows where the fault is only the transfer's: the size check before it is
// answered correctly.
const std::vector<Case> kTransfer = {
    {"RefusedAfterTheSizeCheck", "connection refused (the server went away after the size check)",
     [](Rig& rig) {
         // Per the row, the peer is gone after the size check, so every transfer try finds nothing
         // listening and the job ends with TryMax Over.
         rig.OnPeerTransfer(kSize, [](const std::string&, int, const std::string&) { return Raw(""); });
         rig.peer->StopListeningAfter(1);
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] TryMax Over : "},
    {"RefusedFirstAlternative", "connection refused by the first alternative, the second serves",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(fault::Serve(request, bytes));
         });
         // The refused port comes first in a '|'-separated list of alternatives; the failure line
         // names it with try:3, the peer's URL after it serves the file and the job completes.
         rig.files.back().url = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x.bin|" +
                                rig.files.back().url;
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:ConnectTimeout try:3 url:http://127.0.0.1:"},
    {"ResetAtAcceptOnce", "reset at accept, once",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(fault::Serve(request, bytes));
         });
         // Once only: the retry after the reset gets the file and the job completes; only the
         // start of the failure line is checked because the reason can differ.
         rig.peer->ResetAtAccept(1, 1);
         return true;
     },
     // "Closed", or "ConnectTimeout" when the reset comes before the connect
     // is seen (a connect error other than refused waits for the 3 s limit).
     {}, "[MeshpullLib] Transfer Attempt Failed reason:"},
    {"ResetAtAcceptAlways", "reset at accept, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string&, int, const std::string&) { return Raw(""); });
         // A count of 1000 outlasts every try, so the job fails with TryMax Over.
         rig.peer->ResetAtAccept(1, 1000);
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] TryMax Over : "},
    {"ResetMidHeader", "reset mid-header, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Each transfer try gets only the head of the answer's header, then a reset; the
             // third try is logged as Closed.
             return ResetAfter(HeaderOf(fault::Serve(request, bytes), 30));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:Closed try:3"},
    {"StallMidHeader", "stall mid-header, every attempt (3 s idle limit)",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // The same head, then silence; each try ends as RecvTimeout once the idle limit named
             // in the row runs out.
             return StallAfter(HeaderOf(fault::Serve(request, bytes), 30));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:RecvTimeout try:3"},
    {"StallMidBodyOnce", "stall mid-body once (3 s idle limit), then resumed",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int number, const std::string& bytes) {
             const std::string answer = fault::Serve(request, bytes);
             // Any later request, the resume included, gets a whole answer for the range it asks.
             if (number > 0) return Raw(answer);
             // Header end, plus 4 for the blank line, plus half the body: the first answer stalls
             // after 150000 body bytes, the offset the check expects the resume to ask from.
             return StallAfter(answer.substr(0, answer.find("\r\n\r\n") + 4 + kSize / 2));
         });
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:RecvTimeout try:1",
     [](Rig& rig) {
         // Three requests: the unranged probe, the stalled first transfer, and the resume.
         const auto requests = rig.peer->Requests();
         ASSERT_EQ(requests.size(), 3u);
         EXPECT_EQ(FaultHttpServer::Header(requests[2].text, "Range"), "bytes=" + std::to_string(kSize / 2) + "-");
         // The resume carries the peer's entity tag in If-Range, which by HTTP's rules lets a
         // server send the whole file instead if it has changed.
         EXPECT_EQ(FaultHttpServer::Header(requests[2].text, "If-Range"), "\"fault-1\"");
     }},
    {"CloseMidBodyOnce", "close mid-body once, then resumed",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int number, const std::string& bytes) {
             PeerAnswer answer{fault::Serve(request, bytes)};
             // Only the first transfer answer is cut, 100000 body bytes past the header end, so
             // the resume must ask bytes=100000-.
             if (number == 0) answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100000;
             return answer;
         });
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:Closed try:1",
     [](Rig& rig) {
         const auto requests = rig.peer->Requests();
         ASSERT_EQ(requests.size(), 3u);
         EXPECT_EQ(FaultHttpServer::Header(requests[2].text, "Range"), "bytes=100000-");
     }},
    {"CloseMidBodyAlways", "close mid-body, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             PeerAnswer answer{fault::Serve(request, bytes)};
             // Every answer, resumes included, is cut 1000 body bytes in, so no try finishes and
             // the tries run out.
             answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 1000;
             return answer;
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] TryMax Over : "},
    {"BodyLongerThanLength", "body longer than Content-Length",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // 5000 extra bytes follow a correct answer; the row completes, and the byte-for-byte
             // check after the job shows none of them reached the file.
             return Raw(fault::Serve(request, bytes) + std::string(5000, 'X'));
         });
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed"},
    {"LengthMissing", "Content-Length missing (connection close ends the body)",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // An empty list leaves the answer with no Content-Length, so only the connection's
             // close could end the body; the transfer refuses it with NoLength on each try.
             return Raw(WithLength(request, bytes, {}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:NoLength try:3"},
    {"LengthNegative", "Content-Length negative",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // A negative length is logged as a Bad Content-Length line.
             return Raw(WithLength(request, bytes, {"Content-Length: -5"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Bad Content-Length : "},
    {"LengthNotANumber", "Content-Length non-numeric",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Exponent notation, not plain digits, which the transfer refuses as BadLength.
             return Raw(WithLength(request, bytes, {"Content-Length: 3e5"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:BadLength try:3"},
    {"LengthTwice", "Content-Length duplicated with two values",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // The first value is right for the range asked: 300000 from offset 0, or 299000 for a
             // resume from 1000; no Range (RangeStart below zero) counts as 0. The second value,
             // 10, contradicts it.
             const std::string length = std::to_string(bytes.size() - std::max(0LL, fault::RangeStart(request)));
             return Raw(WithLength(request, bytes, {"Content-Length: " + length, "Content-Length: 10"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Bad Content-Length : "},
    {"LengthAbove63Bits", "Content-Length above 2^63",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // One more than the largest signed 64-bit value.
             return Raw(WithLength(request, bytes, {"Content-Length: 9223372036854775808"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Bad Content-Length : "},
    {"Chunked", "chunked answer (no Content-Length)",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Default chunk framing; the check expects a single transfer request, so the answer
             // was taken whole on the first try.
             return Raw(Chunked(request, bytes));
         });
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed",
     [](Rig& rig) { EXPECT_EQ(rig.transfers.load(), 1); }},
    {"ChunkedMany", "chunked answer in 1000-byte chunks with extensions and trailer fields",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // 1000-byte chunks, each with an extension whose quoted value holds a semicolon, and
             // two trailer fields after the last chunk.
             return Raw(Chunked(request, bytes, 1000, ";part=\"a;b\"", "Digest: x\r\nExpires: 0\r\n"));
         });
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed",
     [](Rig& rig) { EXPECT_EQ(rig.transfers.load(), 1); }},
    {"ChunkCutOnce", "chunked answer cut inside a chunk once, then resumed",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int number, const std::string& bytes) {
             // Each 1000-byte chunk is framed as a three-character size line plus two CRLFs, 1007
             // bytes, which the cut below counts on.
             PeerAnswer answer{Chunked(request, bytes, 1000)};
             // 100 whole chunks of 1007 bytes framed, then 500 of the next.
             if (number == 0) answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 100 * 1007 + 5 + 500;
             return answer;
         });
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:Closed try:1",
     [](Rig& rig) {
         const auto requests = rig.peer->Requests();
         ASSERT_EQ(requests.size(), 3u);
         EXPECT_EQ(FaultHttpServer::Header(requests[2].text, "Range"), "bytes=100500-");
     }},
    {"ChunkCutAlways", "chunked answer cut inside a chunk, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             PeerAnswer answer{Chunked(request, bytes, 1000)};
             // 5000 bytes from the header end land inside the fifth chunk (4 × 1007 = 4028); every
             // try is cut at the same place.
             answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 5000;
             return answer;
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:Closed try:3"},
    {"ChunkEndMissing", "chunked answer with every byte but without its last chunk, every attempt (no validator)",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Once every byte is on disk, a resume from the file's end gets 416 with the total,
             // not another truncated answer.
             if (RangeStart(request) >= static_cast<long long>(bytes.size()))
                 return Raw(fault::Answer("416 Range Not Satisfiable",
                                          {"Content-Range: bytes */" + std::to_string(bytes.size()), "Content-Length: 0"}));
             PeerAnswer answer{Chunked(request, bytes, 1000)};
             // Drops the terminating zero-size chunk, so every data byte arrives but the body
             // never ends; each try is logged as Closed.
             answer.cutAfter = answer.bytes.size() - std::string("0\r\n\r\n").size();
             return answer;
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:Closed try:3"},
    {"ChunkBroken", "chunked answer with a chunk longer than its size line, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             std::string answer = Chunked(request, bytes, 1000);
             // The third chunk's size line says 999 for its 1000 bytes.
             const size_t third = answer.find("\r\n\r\n") + 4 + 2 * 1007;
             return Raw(answer.replace(third, 3, "3e7"));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:BadChunk try:3"},
    {"ChunkedLongerThanRange", "chunked answer with a chunk more than the range it covers, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             std::string answer = Chunked(request, bytes, 1000);
             // One more chunk goes in before the terminating zero chunk, so the body carries five
             // bytes beyond the range it answers; each try ends as LongBody.
             return Raw(answer.insert(answer.size() - std::string("0\r\n\r\n").size(), Chunk("extra")));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:LongBody try:3"},
    {"Credentials", "user:password@host URL, 401 without them; the first attempt cut (logged without them)",
     [](Rig& rig) {
         // OnPeer, not OnPeerTransfer: the probe is number 0 here too, so number 1 is the first
         // transfer request.
         rig.OnPeer(kSize, [](const std::string& request, int number, const std::string& bytes) {
             // A request without the expected Basic credentials gets 401; the three requests
             // counted below show that none was turned away and repeated.
             if (FaultHttpServer::Header(request, "Authorization") != "Basic emRyOnBAc3Mvdw==")
                 return Raw(fault::Answer("401 Unauthorized", {"WWW-Authenticate: Basic realm=\"zdr\"", "Content-Length: 0"}));
             PeerAnswer answer{fault::Serve(request, bytes)};
             // The first transfer is cut 1000 body bytes in, so a failure line with its URL
             // reaches the log.
             if (number == 1) answer.cutAfter = answer.bytes.find("\r\n\r\n") + 4 + 1000;
             return answer;
         });
         rig.files.back().url.insert(std::string("http://").size(), "zdr:p%40ss%2Fw@");
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:Closed try:1 url:http://127.0.0.1:",
     [](Rig& rig) {
         EXPECT_EQ(rig.peer->Requests().size(), 3u);
         // Neither the escaped password nor the user name may appear anywhere in the log, the
         // failure line with its URL included.
         const std::string log = ReadLog();
         EXPECT_EQ(log.find("p%40ss"), std::string::npos) << log;
         EXPECT_EQ(log.find("zdr:"), std::string::npos) << log;
     }},
    {"OtherCoding", "gzip transfer coding",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             std::string answer = fault::Serve(request, bytes);
             // The extra header goes right after the status line.
             return Raw(answer.insert(answer.find("\r\n") + 2, "Transfer-Encoding: gzip\r\n"));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:Coding try:3"},
    {"LengthOtherThanChecked", "200 with Content-Length 0 (the size check found 300000 bytes)",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string&, int, const std::string&) {
             // Every transfer request gets a 200 with an empty body, against the 300000 bytes the
             // probe reported.
             return Raw(fault::Answer("200 OK", {"Content-Length: 0"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:OtherSize try:3"},
    {"TotalOtherThanChecked", "206 claiming a total of 4 GiB (the size check found 300000 bytes)",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             std::string answer = fault::Serve(request, bytes);
             const std::string total = "/" + std::to_string(bytes.size()) + "\r\n";
             // The Content-Range total "/300000" becomes "/4294967296"; range and body stay
             // correct, so only the total disagrees with the size check.
             return Raw(answer.replace(answer.find(total), total.size(), "/4294967296\r\n"));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:OtherSize try:3"},
    {"WholeFileForARange", "200 to a Range request (nginx max_ranges 0) for a resumable part",
     [](Rig& rig) {
         // With max_ranges 0 nginx ignores Range and sends the whole file with 200.
         if (!rig.StartNginx("    max_ranges 0;\n")) return false;
         const ServedFile& file = rig.OnNginx("x.bin", kSize, "/files/x.bin");
         // A part file holding the first 1000 bytes, plus a record of the URL, size and nginx's
         // entity tag, gives the job something to resume from.
         WriteFile(rig.folder + "x.bin.part", file.bytes.substr(0, 1000));
         // Setup succeeds only if the record is saved.
         return CPartFileRecord{file.url, static_cast<int64_t>(kSize), NginxProcess::Etag(rig.nginx.Root() + "/files/x.bin")}
             .Save(rig.folder + "x.bin.part");
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed",
     [](Rig& rig) {
         // The access log must show the request answered with 200 and all 300000 bytes; the job
         // still completes with the right bytes.
         const std::string line = "\"GET /files/x.bin HTTP/1.1\" 200 " + std::to_string(kSize);
         EXPECT_NE(rig.nginx.AccessLogWith(line, 1).find(line), std::string::npos) << rig.nginx.AccessLog();
     }},
    {"WrongContentRange", "206 with a wrong Content-Range, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string&, int, const std::string& bytes) {
             // Whatever range is asked, the answer covers bytes 5 to the end; the first try asks
             // from 0, so the range never matches.
             return Raw(fault::Answer("206 Partial Content",
                                      {"Content-Length: " + std::to_string(bytes.size() - 5),
                                       "Content-Range: bytes 5-" + std::to_string(bytes.size() - 1) + "/" +
                                           std::to_string(bytes.size())},
                                      bytes.substr(5)));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:BadRange try:3"},
    {"RangeNotSatisfiableWhole", "416 (nginx) for a part that is already the whole file",
     [](Rig& rig) {
         if (!rig.StartNginx()) return false;
         const ServedFile& file = rig.OnNginx("x.bin", kSize, "/files/x.bin");
         // The part already holds all 300000 bytes, so the resume asks from the end and nginx
         // answers 416; the row expects the job to complete on that.
         WriteFile(rig.folder + "x.bin.part", file.bytes);
         return CPartFileRecord{file.url, static_cast<int64_t>(kSize), NginxProcess::Etag(rig.nginx.Root() + "/files/x.bin")}
             .Save(rig.folder + "x.bin.part");
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed",
     [](Rig& rig) {
         const std::string line = "\"GET /files/x.bin HTTP/1.1\" 416 ";
         EXPECT_NE(rig.nginx.AccessLogWith(line, 1).find(line), std::string::npos) << rig.nginx.AccessLog();
     }},
    {"RangeNotSatisfiableFromZero", "416 to a request from offset 0, then the file",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int number, const std::string& bytes) {
             // Only the first transfer request gets 416, with the total; from the second on, the
             // file is served.
             if (number > 0) return Raw(fault::Serve(request, bytes));
             return Raw(fault::Answer("416 Range Not Satisfiable",
                                      {"Content-Range: bytes */" + std::to_string(bytes.size()), "Content-Length: 0"}));
         });
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:ResCode:416 try:1"},
    {"RedirectChain", "301, 302, 303, 307, 308 chain (nginx, absolute Locations)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         rig.OnNginx("x.bin", kSize, kChain);
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed",
     [](Rig& rig) {
         // Proves the walk reached the chain's last step, a 308 from the /permanent prefix.
         const std::string line = "\"GET /permanent/files/x.bin HTTP/1.1\" 308";
         EXPECT_NE(rig.nginx.AccessLogWith(line, 1).find(line), std::string::npos) << rig.nginx.AccessLog();
     }},
    {"RedirectLoop", "redirect loop (nginx; the transfer's requests only)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         // Per the row's text only the transfer's requests loop, so the size check passes and the
         // transfer fails with TooManyRedirects.
         rig.OnNginx("x.bin", kSize, "/rangeloop/files/x.bin");
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:TooManyRedirects"},
    {"RedirectRelative", "relative Location with ../ (nginx)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         rig.OnNginx("x.bin", kSize, "/rel/a/b/x.bin");
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed",
     [](Rig& rig) {
         // The client resolved the dots itself.
         EXPECT_EQ(rig.nginx.AccessLog().find("/../"), std::string::npos) << rig.nginx.AccessLog();
     }},
    {"RedirectOtherPort", "Location to another port (nginx)",
     [](Rig& rig) {
         // The port nginx's redirect sends the client to.
         const uint16_t other = NginxProcess::FreePort();
         if (!rig.StartNginx(RedirectConfig(other))) return false;
         rig.OnNginx("x.bin", kSize, "/otherport/files/x.bin");
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed"},
    {"RetryAfterHonoured", "503 with Retry-After: 2 once, then the file",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int number, const std::string& bytes) {
             if (number > 0) return Raw(fault::Serve(request, bytes));
             // A single 503 asks for 2 seconds; the check wants the retry at least 1.9 s later,
             // far above the 50 ms back-off, so Retry-After set the pause.
             return Raw(fault::Answer("503 Service Unavailable", {"Retry-After: 2", "Content-Length: 0"}));
         });
         return true;
     },
     {}, "[MeshpullLib] Transfer Attempt Failed reason:ResCode:503 try:1",
     [](Rig& rig) {
         const auto requests = rig.peer->Requests();
         ASSERT_EQ(requests.size(), 3u);
         // requests[1] is the transfer that got 503, requests[2] its retry.
         EXPECT_GE(requests[2].at - requests[1].at, 1.9); // not its own back-off
     }},
    {"ServerErrorAlways", "500 with Retry-After: 1, every attempt",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string&, int, const std::string&) {
             // Retry-After on each 500 does not save the job: the third try fails and the job
             // ends.
             return Raw(fault::Answer("500 Internal Server Error", {"Retry-After: 1", "Content-Length: 0"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] Transfer Attempt Failed reason:ResCode:500 try:3"},
    {"HugeHeaderLine", "a 1 MiB header line",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // One header line of 1 MiB in an otherwise correct answer; every try fails and the
             // tries run out.
             return Raw(fault::Serve(request, bytes, {fault::HugeHeaderLine()}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] TryMax Over : "},
    {"ManyHeaderLines", "10,000 header lines",
     [](Rig& rig) {
         rig.OnPeerTransfer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(fault::Serve(request, bytes, fault::ManyHeaderLines()));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] TryMax Over : "},
    {"DiskFullDuringTheWrite", "full disk during the write (tmpfs of 1 MiB, two files of 700 KiB)",
     [](Rig& rig) {
         if (!rig.StartNginx() || !rig.Mount("size=1m", false)) return false;
         // 700 << 10 is 716800 bytes; two of them, 1433600, exceed the 1048576-byte tmpfs while
         // one fits. With kept 1, a.bin must finish and b.bin must not appear under its final
         // name.
         rig.OnNginx("a.bin", 700 << 10, "/files/a.bin");
         rig.OnNginx("b.bin", 700 << 10, "/files/b.bin");
         return true;
     },
     {DL_NOTICE_DISK_FULL, DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] WriteFile Failed(28) : ", nullptr, DL_OK, 1},
    {"ReadOnlyFolder", "read-only folder (a read-only tmpfs: root is refused too)",
     [](Rig& rig) {
         // Read-only mount on the chosen folder; creating the file fails, and the row's text notes
         // root is refused as well.
         if (!rig.StartNginx() || !rig.Mount("size=1m", true)) return false;
         rig.OnNginx("x.bin", 5000, "/files/x.bin");
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] CreateFile Failed(30) : "},
    {"FolderIsAFile", "the chosen folder is a file",
     [](Rig& rig) {
         if (!rig.StartNginx()) return false;
         rig.OnNginx("x.bin", 5000, "/files/x.bin");
         // The folder path without its trailing '/' becomes a regular file, so DlAddJobFile
         // refuses the folder with DL_ERR_FOLDER and the job is never started.
         WriteFile(rig.folder.substr(0, rig.folder.size() - 1), "a file");
         return true;
     },
     {}, "[MeshpullLib] download path access failed", nullptr, DL_ERR_FOLDER},
    {"BadCertificateAfterRedirect", "HTTPS with a self-signed certificate (the transfer is sent there)",
     [](Rig& rig) {
         // An HTTPS nginx for self.test with a self-signed certificate.
         if (!rig.tls.Start(rig.base + "/tls", {{"self.test", "DNS:self.test", "self-signed"}})) return false;
         // Points SSL_CERT_FILE at the rig's CA file for the process; TearDown unsets it. The
         // expected log line still has the certificate not accepted.
         setenv("SSL_CERT_FILE", rig.tls.CaFile().c_str(), 1);
         WriteFile(rig.tls.Root("self.test") + "/files/x.bin", RandomBytes(kSize, 9));
         const std::string target = rig.tls.Url("self.test", "/files/x.bin");
         // Requests with a Range header are redirected with 302 to the HTTPS copy; the rest lose
         // the /tls prefix and are served here. So the unranged probe sizes the file on plain HTTP
         // and only the transfer meets the certificate.
         if (!rig.StartNginx("    location ~ ^/tls(/.*)$ { if ($http_range) { return 302 " + target +
                             "; } rewrite ^/tls(/.*)$ $1 break; }\n"))
             return false;
         rig.OnNginx("x.bin", kSize, "/tls/files/x.bin");
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "TLS certificate of self.test not accepted: verify result"},
};

// Rows where the fault meets the job's size check, the job's first contact
// with the server: a probe that cannot size the file ends the job before any
// transfer.
const std::vector<Case> kSizeCheck = {
    {"Refused", "connection refused",
     [](Rig& rig) {
         // Nothing listens on the port; the file has no bytes since none may arrive.
         rig.files.push_back({"x.bin", "", "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x.bin"});
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:ConnectTimeout url:http://127.0.0.1:"},
    {"ResetAtAcceptOnce", "reset at accept, once",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(fault::Serve(request, bytes));
         });
         // Once only: the size check's retry sizes the file and the job completes.
         rig.peer->ResetAtAccept(0, 1);
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed"},
    {"ResetAtAcceptAlways", "reset at accept, every attempt",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string&, int, const std::string&) { return Raw(""); });
         // A count of 1000 outlasts every retry, so the probe never gets an answer.
         rig.peer->ResetAtAccept(0, 1000);
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:"},
    {"ResetMidHeader", "reset mid-header, every attempt",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Each probe gets only the head of the header, then a reset, logged as Closed.
             return ResetAfter(HeaderOf(fault::Serve(request, bytes), 30));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:Closed"},
    {"StallMidHeader", "stall mid-header, every attempt (3 s idle limit)",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Each probe waits out the idle limit and is logged as RecvTimeout.
             return StallAfter(HeaderOf(fault::Serve(request, bytes), 30));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:RecvTimeout"},
    {"LengthMissing", "Content-Length missing",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Without Content-Length the probe cannot size the file.
             return Raw(WithLength(request, bytes, {}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:NoLength"},
    {"LengthNegative", "Content-Length negative",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(WithLength(request, bytes, {"Content-Length: -5"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:BadLength"},
    {"LengthNotANumber", "Content-Length non-numeric",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(WithLength(request, bytes, {"Content-Length: 3e5"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:BadLength"},
    {"LengthTwice", "Content-Length duplicated with two values",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Here the first value matches the whole file, since the probe asks no range.
             return Raw(WithLength(request, bytes, {"Content-Length: " + std::to_string(bytes.size()), "Content-Length: 10"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:BadLength"},
    {"LengthAbove63Bits", "Content-Length above 2^63",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(WithLength(request, bytes, {"Content-Length: 9223372036854775808"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:BadLength"},
    {"Chunked", "chunked answer (no Content-Length)",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // Unlike the transfer table's chunked row, a chunked probe cannot size the file, so
             // the job fails with NoLength.
             return Raw(Chunked(request, bytes));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:NoLength"},
    {"RedirectChain", "301, 302, 303, 307, 308 chain (nginx, absolute Locations)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         rig.OnNginx("x.bin", kSize, kChain);
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed"},
    {"RedirectLoop", "redirect loop (nginx)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         // This loop catches the unranged probe too, ending the job at the size check.
         rig.OnNginx("x.bin", kSize, "/loop/x.bin");
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:TooManyRedirects"},
    {"RedirectRelative", "relative Location with ../ (nginx)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         rig.OnNginx("x.bin", kSize, "/rel/a/b/x.bin");
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed"},
    {"RedirectOtherPort", "Location to another port (nginx)",
     [](Rig& rig) {
         if (!rig.StartNginx(RedirectConfig(NginxProcess::FreePort()))) return false;
         rig.OnNginx("x.bin", kSize, "/otherport/files/x.bin");
         return true;
     },
     {}, "[MeshpullLib] CPlatFormDownloader FileSizeCheck Completed"},
    {"ServiceUnavailable", "503 with Retry-After: 1 (fails at once: no other status is retried)",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string&, int, const std::string&) {
             // The check expects exactly one request: the size check does not retry a 503,
             // Retry-After or not.
             return Raw(fault::Answer("503 Service Unavailable", {"Retry-After: 1", "Content-Length: 0"}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:ResCode:503",
     [](Rig& rig) { EXPECT_EQ(rig.peer->Requests().size(), 1u); }},
    {"HugeHeaderLine", "a 1 MiB header line",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             // The probe's connection is logged as Closed.
             return Raw(fault::Serve(request, bytes, {fault::HugeHeaderLine()}));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:Closed"},
    {"ManyHeaderLines", "10,000 header lines",
     [](Rig& rig) {
         rig.OnPeer(kSize, [](const std::string& request, int, const std::string& bytes) {
             return Raw(fault::Serve(request, bytes, fault::ManyHeaderLines()));
         });
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "[MeshpullLib] FileSize Check Failed(517) reason:Closed"},
    {"LargerThanTheDisk", "file larger than the folder's free space (tmpfs of 1 MiB)",
     [](Rig& rig) {
         if (!rig.StartNginx() || !rig.Mount("size=1m", false)) return false;
         // 2 << 20 is 2097152 bytes, twice the tmpfs; the size check reports no room and the job
         // ends with the disk-full notice alone, before any transfer.
         rig.OnNginx("x.bin", 2 << 20, "/files/x.bin");
         return true;
     },
     {DL_NOTICE_DISK_FULL}, "[MeshpullLib] FileSize Check Failed(513) reason:NoRoom"},
    {"BadCertificate", "HTTPS with a self-signed certificate",
     [](Rig& rig) {
         if (!rig.tls.Start(rig.base + "/tls", {{"self.test", "DNS:self.test", "self-signed"}})) return false;
         setenv("SSL_CERT_FILE", rig.tls.CaFile().c_str(), 1);
         WriteFile(rig.tls.Root("self.test") + "/files/x.bin", RandomBytes(kSize, 9));
         // No bytes: the probe itself meets the certificate and the job fails before any transfer.
         rig.files.push_back({"x.bin", "", rig.tls.Url("self.test", "/files/x.bin")});
         return true;
     },
     {DL_NOTICE_DOWNLOAD_FAILED}, "TLS certificate of self.test not accepted: verify result"},
};

// Each table is built at start-up from the same case lists that instantiate the tests below, under
// a section title.
const FaultMatrixTable kTransferTable("1. Plain transfer (CPlatformSession, through Dl)", RowsOf(kTransfer));
const FaultMatrixTable kSizeCheckTable("2. Job size check (CPlatformFileSizeChecker)", RowsOf(kSizeCheck));

// Each parameter gets a fresh fixture: its own Rig, agent process and event recorder.
class FaultMatrixPlain : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // The engine downloader is off, so jobs go through the plain transfer path.
        setenv("ZDR_NO_ENGINE", "1", 1);
        // The retries' own pauses, 1 s doubling, are pinned by the session's
        // unit tests; here they only have to come in order.
        setenv("ZDR_PLAIN_BACKOFF_MS", kBackOffMs, 1);
        // Both tables hold rows with the same name, such as ResetAtAcceptOnce, which share a
        // directory; it is removed before each run.
        rig.base = std::string(getenv("HOME")) + "/fault-" + GetParam().name;
        std::filesystem::remove_all(rig.base);
        rig.parent = rig.base + "/parent";
        rig.folder = rig.parent + "/chosen/";
        std::filesystem::create_directories(rig.parent);
        // The agent must be running before ZDR_AGENT_HOST can name its port.
        ASSERT_TRUE(agent.Start(rig.base + "/reports.jsonl"));
        setenv("ZDR_AGENT_HOST", ("127.0.0.1:" + std::to_string(agent.Port())).c_str(), 1);
        SetConnectivityCheckForTesting(&Connected);
        // Names such as self.test resolve through fault::ResolveTestNames.
        cpSetResolverForTesting(&fault::ResolveTestNames);
        LogReset();
        // Initialization comes last, after every environment variable and hook above is in place.
        ASSERT_EQ(DlInitialize(nullptr, &ServiceEvents::Callback, &events), DL_OK);
    }
    void TearDown() override
    {
        // The service is finalized before its hooks and environment variables are taken back.
        DlFinalize();
        SetConnectivityCheckForTesting(nullptr);
        cpSetResolverForTesting(nullptr);
        unsetenv("ZDR_AGENT_HOST");
        unsetenv("SSL_CERT_FILE");
        unsetenv("ZDR_PLAIN_BACKOFF_MS");
        agent.Stop();
    }
    // Pops the job's notices in order and returns their codes; every notice must also carry text.
    std::vector<int> NoticeCodes(int job)
    {
        std::vector<int> codes;
        for (const JobNotice& notice : PopNotices(job)) {
            codes.push_back(notice.code);
            EXPECT_FALSE(notice.text.empty()) << "a notice names its URL or path";
        }
        return codes;
    }

    Rig rig;
    AgentServerProcess agent;
    ServiceEvents events;
};

// Gives each generated test its case's name.
std::string NameOf(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

} // namespace

TEST_P(FaultMatrixPlain, Row)
{
    const Case& c = GetParam();
    // Derived as the matrix row is, so the test checks exactly what the document states.
    const FaultMatrixRow row = RowOf(c);
    SCOPED_TRACE(row.fault + " -> " + row.outcome.signal);
    // A false setup, such as nginx or a mount not starting, fails the row here.
    ASSERT_TRUE(c.setup(rig));
    // Taken after setup, so what setup itself puts in the parent, such as FolderIsAFile's regular
    // file named chosen, is not counted as written by the job.
    const std::set<std::string> before = fault::Listing(rig.parent);

    int job = 0;
    ASSERT_EQ(DlCreateJob(&job, "zdr", "svc-fault"), DL_OK);
    // Every file is added with the same folder, and each add must return the row's addResult.
    for (const ServedFile& file : rig.files)
        EXPECT_EQ(DlAddJobFile(job, file.url.c_str(), rig.folder.c_str(), file.name.c_str(), 0xFFFFFFFFu, -1, 1),
                  c.addResult);
    if (c.addResult != DL_OK) {
        // Refused add: only the path-failed event is awaited; the job is never started and the
        // checks below expect no file.
        EXPECT_TRUE(events.WaitFor(DL_EVENT_DOWNLOAD_PATH_FAILED, 1, 10));
    } else {
        ASSERT_EQ(DlStartJob(job, 1), DL_OK);
        if (row.outcome.completes) {
            // The log is printed if the wait times out.
            ASSERT_TRUE(events.WaitFor(DL_EVENT_JOB_COMPLETE, 1, 60)) << ReadLog();
            EXPECT_TRUE(NoticeCodes(job).empty());
        } else {
            // Waits for as many notice events as the row lists, then compares their codes in
            // order.
            ASSERT_TRUE(events.WaitFor(DL_EVENT_NOTICE, static_cast<int>(c.notices.size()), 60)) << ReadLog();
            EXPECT_EQ(NoticeCodes(job), c.notices);
        }
    }

    // A completing job has every file under its final name; a failing one
    // only those the row keeps, and never one it could not finish. Each of
    // them holds the server's bytes and was reported done, and no other was.
    ASSERT_FALSE(rig.files.empty());
    if (!row.outcome.completes) {
        // A failing row must keep fewer files than it asks for.
        ASSERT_LT(c.kept, rig.files.size()) << "a job with every file done completes";
    }
    // Example: DiskFullDuringTheWrite gives 1, so files[0] must exist with the server's bytes,
    // files[1] must not, and exactly one FILE_DONE event is counted.
    const size_t expected = row.outcome.completes ? rig.files.size() : c.kept;
    for (size_t i = 0; i < rig.files.size(); ++i) {
        const ServedFile& file = rig.files[i];
        const bool there = std::filesystem::exists(rig.folder + file.name);
        EXPECT_EQ(there, i < expected) << file.name << (there ? " is under its final name" : " is missing");
        if (there) {
            EXPECT_TRUE(ReadFile(rig.folder + file.name) == file.bytes) << file.name;
        }
    }
    EXPECT_EQ(events.Count(DL_EVENT_FILE_DONE), static_cast<int>(expected));
    EXPECT_EQ(events.Count(DL_EVENT_JOB_COMPLETE), row.outcome.completes ? 1 : 0);
    // Anything new in the parent other than the chosen folder fails the row.
    for (const std::string& name : fault::Listing(rig.parent))
        EXPECT_TRUE(before.count(name) || name == "chosen") << "written beside the folder: " << name;
    const std::string log = ReadLog();
    // A substring search over the whole log.
    EXPECT_NE(log.find(row.outcome.log), std::string::npos) << log;
    // The row's own checks run after the common ones, with its servers still up and their request
    // logs intact.
    if (c.check) c.check(rig);
    // The job is removed before TearDown finalizes the service.
    EXPECT_EQ(DlRemoveJob(job), DL_OK);
}

// Two suites over one fixture, so test names carry a Transfer/ or SizeCheck/ prefix and same-named
// rows stay apart.
INSTANTIATE_TEST_SUITE_P(Transfer, FaultMatrixPlain, testing::ValuesIn(kTransfer), NameOf);
INSTANTIATE_TEST_SUITE_P(SizeCheck, FaultMatrixPlain, testing::ValuesIn(kSizeCheck), NameOf);

// The engine program's intake of one client's frames: which requests a
// stream of frames makes, fed whole and cut at every offset, as the engine
// feeds what it has received so far.

#include "enginebin/CClientIntake.h"
#include "enginebin/IClientIntakeListener.h"
#include "netlib/layers/nwCDNLocalCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = nwCDNLocalCodec::Bytes;

// Feeds byte streams of client frames, built with nwCDNLocalCodec, into a CClientIntake and checks
// the requests it raises. Recorder turns each listener call into a text event, and its OnJob
// clears the intake's mode so job options last for one job. Feeder plays the engine: it appends
// each delivery to an inbox and feeds the whole inbox. It then drops the consumed prefix, and on a
// negative return it records close and ignores later deliveries. The main test splits every stream
// in two at each offset from 0 to its length, so every way a frame can straddle two reads must
// give the same events as the whole stream.
class Recorder : public IClientIntakeListener {
public:
    void OnJob(CClientIntake* intake, nwLocalJob job) override
    {
        // The mode is read before ClearMode resets it. An options frame with
        // kLocalOptionsHighSpeed shows as mode 2, and anything else, including option 7, as mode
        // 1.
        std::string text = "job " + std::to_string(job.jobNumber) + " mode " + std::to_string(intake->Mode());
        for (const nwLocalJobFile& file : job.files) text += " " + file.fileName + "<" + file.url;
        // As the engine does: the options hold for one job.
        intake->ClearMode();
        events.push_back(text);
    }
    void OnJobRefused(CClientIntake*, int32_t jobNumber, const std::string& reason) override
    {
        events.push_back("refused " + std::to_string(jobNumber) + ": " + reason);
    }
    void OnStopJob(CClientIntake*, int32_t jobNumber, int32_t taskNumber) override
    {
        events.push_back("stop " + std::to_string(jobNumber) + "/" + std::to_string(taskNumber));
    }
    void OnResumeAnswer(CClientIntake*, const vqLOCALRESUMEANSWER& answer) override
    {
        // resume and applyToAll are written without a space between them, so resume 1 with
        // applyToAll 0 reads as 10.
        events.push_back("resume " + std::to_string(answer.jobNumber) + "/" + std::to_string(answer.taskNumber) + " " +
                         std::to_string(answer.resume) + std::to_string(answer.applyToAll));
    }
    void OnStatusAsked(CClientIntake*) override { events.push_back("status"); }

    std::vector<std::string> events;
};

// What the engine does with a client's bytes: keeps what is not consumed,
// and closes the client when the intake says the stream is broken.
struct Feeder {
    Recorder recorder;
    // recorder is declared before intake, so it is constructed first and exists when the intake
    // takes its address.
    CClientIntake intake{&recorder};
    Bytes inbox;
    bool closed = false;

    void Deliver(const unsigned char* bytes, size_t length)
    {
        // Once the intake has reported a broken stream, later bytes are dropped, as for a client
        // the engine has closed.
        if (closed) return;
        inbox.insert(inbox.end(), bytes, bytes + length);
        // The intake always sees every byte not yet consumed, so a frame cut across two deliveries
        // is seen whole on the second call.
        const int32_t consumed = intake.Feed(inbox.data(), static_cast<uint32_t>(inbox.size()));
        if (consumed < 0) {
            closed = true;
            recorder.events.push_back("close");
            return;
        }
        // Only the consumed prefix goes; an incomplete frame's bytes stay for the next delivery.
        inbox.erase(inbox.begin(), inbox.begin() + consumed);
    }
};

// Every file is 10 bytes in /tmp/d/. The name is copied into the fixed fileName array, so test
// names stay short.
vqLOCALJOBFILE File(const char* name, const char* url)
{
    vqLOCALJOBFILE file{};
    file.size = 10;
    strcpy(file.folder, "/tmp/d/");
    strcpy(file.fileName, name);
    file.url = url;
    return file;
}

vqLOCALJOBHEADER Header(int32_t number, int32_t files)
{
    vqLOCALJOBHEADER header{};
    header.jobNumber = number;
    header.fileCount = files;
    return header;
}

// Frames on kLocalFrameType. Whole jobs go on kLocalJobFrameType instead, and the last table row
// shows that a job code on the wrong type closes the client.
Bytes Local(uint16_t code, const Bytes& payload)
{
    return nwCDNLocalCodec::Frame(kLocalFrameType, code, payload);
}

Bytes WholeJob(int32_t number, const std::vector<vqLOCALJOBFILE>& files)
{
    Bytes payload;
    // EXPECT inside the helper flags a failed encode without stopping the test. The frame is still
    // built from whatever payload was produced.
    EXPECT_TRUE(nwCDNLocalCodec::EncodeJob(Header(number, static_cast<int32_t>(files.size())), files.data(), &payload));
    return nwCDNLocalCodec::Frame(kLocalJobFrameType, kLocalJob, payload);
}

Bytes JobFile(int32_t number, int32_t index, const vqLOCALJOBFILE& file)
{
    Bytes payload;
    EXPECT_TRUE(nwCDNLocalCodec::EncodeJobFile(number, index, file, &payload));
    return Local(kLocalJobFile, payload);
}

Bytes Join(const std::vector<Bytes>& frames)
{
    Bytes stream;
    for (const Bytes& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

} // namespace

TEST(CClientIntakeTest, FramesBecomeRequestsWholeAndCutAtEveryOffset)
{
    const vqLOCALJOBFILE a = File("a.bin", "http://h/a");
    // b's URL carries two alternatives separated by |, and the events show it passed through
    // unchanged as one string.
    const vqLOCALJOBFILE b = File("b.bin", "http://h/b|http://m/b");
    vqLOCALRESUMEANSWER answer{};
    answer.jobNumber = 4;
    answer.taskNumber = 9;
    answer.resume = 1;
    // An all-zero message and a short tag, for frames the intake accepts without raising any
    // request.
    const unsigned char message13[kLocalMessage13Size] = {};
    const char tag[kLocalTagField] = "tag";
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<std::string> events;
    } cases[] = {
        {"one message", WholeJob(1, {a}), {"job 1 mode 1 a.bin<http://h/a"}},
        {"high speed holds for the next job only",
         Join({Local(kLocalJobOptions, nwCDNLocalCodec::EncodeJobOptions(kLocalOptionsHighSpeed)), WholeJob(1, {a}),
               WholeJob(2, {b})}),
         {"job 1 mode 2 a.bin<http://h/a", "job 2 mode 1 b.bin<http://h/b|http://m/b"}},
        {"any other option is plain",
         Join({Local(kLocalJobOptions, nwCDNLocalCodec::EncodeJobOptions(7)), WholeJob(1, {a})}),
         {"job 1 mode 1 a.bin<http://h/a"}},
        {"header, files and end",
         Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 2))), JobFile(7, 0, a), JobFile(7, 1, b),
               Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(7))}),
         {"job 7 mode 1 a.bin<http://h/a b.bin<http://h/b|http://m/b"}},
        {"a file out of order drops the job",
         Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 2))), JobFile(7, 1, b),
               Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(7))}),
         {"refused 7: job file out of order", "refused 7: job incomplete"}},
        {"a file of another job", Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 1))), JobFile(8, 0, a)}),
         {"refused 8: job file out of order"}},
        {"more files than the header said",
         Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 1))), JobFile(7, 0, a), JobFile(7, 1, b)}),
         {"refused 7: job file out of order"}},
        {"an end before all files",
         Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 2))), JobFile(7, 0, a),
               Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(7))}),
         {"refused 7: job incomplete"}},
        {"an end of another job", Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 1))), JobFile(7, 0, a),
                                        Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(6))}),
         {"refused 6: job incomplete"}},
        {"an end without a header", Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(5)), {"refused 5: job incomplete"}},
        {"a new header starts the job over",
         Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 2))), JobFile(7, 0, a),
               Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 1))), JobFile(7, 0, b),
               Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(7))}),
         {"job 7 mode 1 b.bin<http://h/b|http://m/b"}},
        {"too many files", Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(3, kLocalMaxJobFiles + 1))),
         {"refused 3: too many files (16385)"}},
        {"stop, resume and status",
         Join({Local(kLocalStopJob, nwCDNLocalCodec::EncodeStopJob(4, 9)),
               Local(kLocalResumeAnswer, nwCDNLocalCodec::EncodeResumeAnswer(answer)), Local(kLocalStatus, {})}),
         {"stop 4/9", "resume 4/9 10", "status"}},
        {"what changes nothing asks for nothing",
         Join({Local(kLocalJobTag, nwCDNLocalCodec::EncodeJobTag(tag)),
               Local(kLocalServiceId, nwCDNLocalCodec::EncodeServiceId("service")),
               Local(kLocalMessage13, nwCDNLocalCodec::EncodeMessage13(message13)),
               Local(kLocalEngineFlag, nwCDNLocalCodec::EncodeEngineFlag(1)), Local(kLocalStatus, {})}),
         {"status"}},
        {"a frame that does not decode closes, and nothing after it counts",
         Join({Local(kLocalStopJob, Bytes{1}), Local(kLocalStatus, {})}), {"close"}},
        {"a code the engine does not serve closes", Join({Local(kLocalJobAccepted, Bytes(16, 0)), Local(kLocalStatus, {})}),
         {"close"}},
        {"a job message on the other frame type closes",
         Join({nwCDNLocalCodec::Frame(kLocalFrameType, kLocalJob, Bytes(64, 0)), Local(kLocalStatus, {})}), {"close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // cut runs from 0 to the full size inclusive, so the first and last splits deliver an
        // empty piece and the whole stream in one go.
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            Feeder feeder;
            feeder.Deliver(c.stream.data(), cut);
            feeder.Deliver(c.stream.data() + cut, c.stream.size() - cut);
            // ASSERT stops at the first failing split, so a broken case reports one cut, not
            // hundreds.
            ASSERT_EQ(feeder.recorder.events, c.events);
        }
    }
}

TEST(CClientIntakeTest, AFrameLongerThanTheBoundClosesAsSoonAsItsHeaderIsIn)
{
    // The payload is eight bytes over the intake's bound, so the declared length alone must be
    // enough to reject it.
    Bytes frame = nwCDNLocalCodec::Frame(kLocalJobFrameType, kLocalJob, Bytes(CClientIntake::kMaxFrame + 8, 0));
    Feeder feeder;
    // Thirteen bytes leave the header one short, so the length is not known yet and the client
    // stays open.
    feeder.Deliver(frame.data(), 13);
    EXPECT_FALSE(feeder.closed);
    // The fourteenth byte completes the header; the oversized length closes the client before any
    // of the payload arrives.
    feeder.Deliver(frame.data() + 13, 1);
    EXPECT_TRUE(feeder.closed);
    EXPECT_EQ(feeder.recorder.events, std::vector<std::string>{"close"});
}

TEST(CClientIntakeTest, TheFilesOfAJobStillArrivingAreCountedUntilItEnds)
{
    const vqLOCALJOBFILE a = File("a.bin", "http://h/a");
    Feeder feeder;
    const Bytes start = Join({Local(kLocalJobHeader, nwCDNLocalCodec::EncodeJobHeader(Header(7, 2))), JobFile(7, 0, a)});
    feeder.Deliver(start.data(), start.size());
    // With a header and one file received, the intake holds more than the file's URL alone.
    const size_t held = feeder.intake.HeldBytes();
    EXPECT_GT(held, strlen("http://h/a"));
    const Bytes second = JobFile(7, 1, a);
    feeder.Deliver(second.data(), second.size());
    // The second file adds to what is held.
    EXPECT_GT(feeder.intake.HeldBytes(), held);
    const Bytes end = Local(kLocalJobEnd, nwCDNLocalCodec::EncodeJobEnd(7));
    feeder.Deliver(end.data(), end.size());
    // The end frame turns the held files into one job and releases them all.
    EXPECT_EQ(feeder.intake.HeldBytes(), 0u);
    EXPECT_EQ(feeder.recorder.events.size(), 1u);
}

TEST(CClientIntakeTest, AStoppedIntakeTakesNothingMore)
{
    Feeder feeder;
    // After Stop, even a plain status frame closes the client instead of raising an event.
    feeder.intake.Stop();
    const Bytes status = Local(kLocalStatus, {});
    feeder.Deliver(status.data(), status.size());
    EXPECT_EQ(feeder.recorder.events, std::vector<std::string>{"close"});
}

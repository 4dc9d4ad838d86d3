// The engine protocol's codec on its own, both directions of every message:
// each payload pinned byte for byte (built here by hand, not by the codec),
// decoded back to the record it came from, every cut of it refused, the
// bytes after the last field ignored, and the malformed fields refused.

#include "LittleEndianBytes.h"
#include "netlib/layers/nwCDNLocalCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

typedef nwCDNLocalCodec::Bytes Bytes;
typedef nwCDNLocalCodec Codec;

typedef LittleEndianBytes Build;

std::string N(int64_t v)
{
    return std::to_string(v);
}

// Two lowercase digits per byte, high half first, for reserved and trailer bytes that have no text
// form.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The Describe overloads flatten a decoded record into one string, so each decode compares against
// a single expected text.
std::string Describe(const nwLocalJobFile& f)
{
    return "[" + N(f.flagA) + " " + N(f.flagB) + " " + N(f.size) + " " + f.folder + " " + f.fileName + " " + f.url + "]";
}

std::string Describe(const nwLocalJob& job)
{
    std::string s = N(job.jobNumber) + " " + N(job.fileCount) + " " + job.serviceId;
    for (const nwLocalJobFile& f : job.files) s += " " + Describe(f);
    return s;
}

std::string Describe(const vqLOCALFILERECORD& r)
{
    return std::string("[") + r.id + " " + N(r.fileSize) + " " + N(r.bytesPresent) + " " + N(r.rate) + " " +
           Hex(r.reserved, sizeof r.reserved) + " " + r.text + "]";
}

vqLOCALJOBFILE File(uint8_t a, uint8_t b, int64_t size, const char* folder, const char* name, const char* url)
{
    vqLOCALJOBFILE file{};
    file.flagA = a;
    file.flagB = b;
    file.size = size;
    strncpy(file.folder, folder, sizeof file.folder - 1);
    strncpy(file.fileName, name, sizeof file.fileName - 1);
    file.url = url;
    return file;
}

// One message: what encoding the record gives, and what decoding those bytes
// reads back (described field by field, or empty when refused). `needed` is
// the shortest payload the decoder takes; all the others are cut records.
struct Message {
    std::string name;
    std::function<Bytes()> encode;
    Bytes golden;
    // Answers an empty string when the decoder refuses the bytes.
    std::function<std::string(const unsigned char*, uint32_t)> decode;
    std::string record;
    size_t needed;
};

std::vector<Message> EveryMessage()
{
    // Static so that the captureless encode lambdas can refer to it.
    static const vqLOCALJOBFILE files[2] = {
        File(1, 2, 0x0102030405LL, "/home/u/dl/", "a.bin", "http://x/a"),
        File(0, 255, -1, "/f/", "n.bin", ""),
    };
    static const char tag[kLocalTagField] = {'t', 'a', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'z'};

    Build job, record1, record2, progress, filePayload;
    // The job payload is the header followed by each file; the second file's empty url is written
    // as a single NUL.
    job.i32(7).i32(2).field("svc", 33);
    job.u8(1).u8(2).i64(0x0102030405LL).field("/home/u/dl/", 260).field("a.bin", 260).text("http://x/a");
    job.u8(0).u8(255).i64(-1).field("/f/", 260).field("n.bin", 260).text("");
    // The file message instead writes a 2-byte length of 10 and the url bytes with no NUL.
    filePayload.i32(9).i32(4).u8(1).u8(2).i64(0x0102030405LL).field("/home/u/dl/", 260).field("a.bin", 260)
        .le(10, 2).bytes("http://x/a");
    // Setting the last reserved byte to 7 shows that reserved bytes go out and come back in place.
    record1.field("id-1", 33).i64(1000).i64(500).i32(250).zeros(11).u8(7).text("first");
    record2.field("id-2", 33).i64(2000).i64(0).i32(0).zeros(12).text("");
    // Each reserved block has its last byte set, to 1, 2 and 3 in turn, so Hex shows that the
    // position is kept.
    progress.i32(5).i32(6).zeros(3).u8(1).i32(2).i32(1).i64(3000).i64(500).i32(250).zeros(3).u8(2).i64(42)
        .zeros(7).u8(3).i32(2).append(record1.b).append(record2.b);

    return {
        {"job options", [] { return Codec::EncodeJobOptions(2); }, Build().u8(2).zeros(16).b,
         [](const unsigned char* p, uint32_t n) {
             uint8_t mode = 0;
             return Codec::DecodeJobOptions(p, n, &mode) ? N(mode) : "";
         },
         "2", 1},
        {"job tag", [] { return Codec::EncodeJobTag(tag); }, Bytes(tag, tag + kLocalTagField),
         [](const unsigned char* p, uint32_t n) {
             std::string s;
             return Codec::DecodeJobTag(p, n, &s) ? "tag " + s : "";
         },
         "tag tag", kLocalTagField},
        {"job",
         [] {
             vqLOCALJOBHEADER header{7, 2, {}};
             strcpy(header.serviceId, "svc");
             Bytes out;
             EXPECT_TRUE(Codec::EncodeJob(header, files, &out));
             return out;
         },
         job.b,
         [](const unsigned char* p, uint32_t n) {
             nwLocalJob j;
             return Codec::DecodeJob(p, n, &j) ? Describe(j) : "";
         },
         "7 2 svc [1 2 4328719365 /home/u/dl/ a.bin http://x/a] [0 255 -1 /f/ n.bin ]", job.b.size()},
        {"job header",
         [] {
             vqLOCALJOBHEADER header{9, 300, {}};
             // 33 'i' bytes fill the field with no NUL; the id goes out whole and comes back as 33
             // characters, which needs 4 + 4 + 33 = 41 bytes.
             memset(header.serviceId, 'i', sizeof header.serviceId);
             return Codec::EncodeJobHeader(header);
         },
         Build().i32(9).i32(300).bytes(std::string(33, 'i')).b,
         [](const unsigned char* p, uint32_t n) {
             nwLocalJob j;
             return Codec::DecodeJobHeader(p, n, &j) ? Describe(j) : "";
         },
         "9 300 " + std::string(33, 'i'), 41},
        {"job file",
         [] {
             Bytes out;
             EXPECT_TRUE(Codec::EncodeJobFile(9, 4, files[0], &out));
             return out;
         },
         filePayload.b,
         [](const unsigned char* p, uint32_t n) {
             int32_t job = 0, index = 0;
             nwLocalJobFile f;
             return Codec::DecodeJobFile(p, n, &job, &index, &f) ? N(job) + " " + N(index) + " " + Describe(f) : "";
         },
         "9 4 [1 2 4328719365 /home/u/dl/ a.bin http://x/a]", filePayload.b.size()},
        {"job end", [] { return Codec::EncodeJobEnd(0x0A0B0C0D); }, Build().i32(0x0A0B0C0D).b,
         [](const unsigned char* p, uint32_t n) {
             int32_t v = 0;
             return Codec::DecodeJobNumber(p, n, &v) ? N(v) : "";
         },
         "168496141", 4},
        {"engine flag", [] { return Codec::EncodeEngineFlag(-2); }, Build().i32(-2).b,
         [](const unsigned char* p, uint32_t n) {
             int32_t v = 0;
             return Codec::DecodeJobNumber(p, n, &v) ? N(v) : "";
         },
         "-2", 4},
        {"stop job", [] { return Codec::EncodeStopJob(9, -77); }, Build().i32(9).i32(-77).b,
         [](const unsigned char* p, uint32_t n) {
             int32_t job = 0, task = 0;
             return Codec::DecodeStopJob(p, n, &job, &task) ? N(job) + " " + N(task) : "";
         },
         "9 -77", 8},
        {"service id", [] { return Codec::EncodeServiceId(std::string(400, 'x').c_str()); },
         Build().field(std::string(259, 'x'), 260).b,
         [](const unsigned char* p, uint32_t n) {
             std::string s;
             return Codec::DecodeServiceId(p, n, &s) ? N(static_cast<int64_t>(s.size())) + " " + s.substr(0, 3) : "";
         },
         "259 xxx", 260},
        {"resume answer", [] { return Codec::EncodeResumeAnswer(vqLOCALRESUMEANSWER{77, 9, 1, 0}); },
         Build().i32(77).i32(9).u8(1).u8(0).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALRESUMEANSWER a{};
             return Codec::DecodeResumeAnswer(p, n, &a) ?
                        N(a.taskNumber) + " " + N(a.jobNumber) + " " + N(a.resume) + " " + N(a.applyToAll) : "";
         },
         "77 9 1 0", 10},
        {"job accepted", [] { return Codec::EncodeJobAccepted(vqLOCALJOBACCEPTED{5, 6, 2, 0x100000000LL}); },
         Build().i32(5).i32(6).i32(2).i64(0x100000000LL).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALJOBACCEPTED r{};
             return Codec::DecodeJobAccepted(p, n, &r) ?
                        N(r.jobNumber) + " " + N(r.taskNumber) + " " + N(r.fileCount) + " " + N(r.totalBytes) : "";
         },
         "5 6 2 4294967296", 20},
        {"job rejected",
         [] {
             vqLOCALJOBREJECTED r{5, -1, "no files", {}};
             r.trailer[15] = 9;
             return Codec::EncodeJobRejected(r);
         },
         Build().i32(5).i32(-1).text("no files").zeros(15).u8(9).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALJOBREJECTED r{};
             return Codec::DecodeJobRejected(p, n, &r) ? N(r.jobNumber) + " " + N(r.reserved) + " " + r.reason + " " +
                                                             Hex(r.trailer, sizeof r.trailer)
                                                       : "";
         },
         "5 -1 no files 00000000000000000000000000000009", 4 + 4 + 9 + 16},
        {"progress",
         [] {
             vqLOCALFILERECORD records[2] = {{}, {}};
             strcpy(records[0].id, "id-1");
             records[0].fileSize = 1000;
             records[0].bytesPresent = 500;
             records[0].rate = 250;
             records[0].reserved[11] = 7;
             records[0].text = "first";
             strcpy(records[1].id, "id-2");
             records[1].fileSize = 2000;
             records[1].text = "";
             vqLOCALPROGRESS r{};
             r.jobNumber = 5;
             r.taskNumber = 6;
             r.reserved1[3] = 1;
             r.fileCount = 2;
             r.filesCompleted = 1;
             r.totalBytes = 3000;
             r.bytesPresent = 500;
             r.rate = 250;
             r.reserved2[3] = 2;
             r.elapsedSeconds = 42;
             r.reserved3[7] = 3;
             r.recordCount = 2;
             r.records = records;
             return Codec::EncodeProgress(r);
         },
         progress.b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALPROGRESS r{};
             std::vector<vqLOCALFILERECORD> records;
             if (!Codec::DecodeProgress(p, n, &r, &records)) return std::string();
             std::string s = N(r.jobNumber) + " " + N(r.taskNumber) + " " + Hex(r.reserved1, 4) + " " +
                             N(r.fileCount) + " " + N(r.filesCompleted) + " " + N(r.totalBytes) + " " +
                             N(r.bytesPresent) + " " + N(r.rate) + " " + Hex(r.reserved2, 4) + " " +
                             N(r.elapsedSeconds) + " " + Hex(r.reserved3, 8) + " n" + N(r.recordCount);
             for (int32_t i = 0; r.records && i < r.recordCount; ++i) s += " " + Describe(r.records[i]);
             return s;
         },
         "5 6 00000001 2 1 3000 500 250 00000002 42 0000000000000003 n2 "
         "[id-1 1000 500 250 000000000000000000000007 first] [id-2 2000 0 0 000000000000000000000000 ]",
         progress.b.size()},
        {"progress without records",
         [] {
             vqLOCALPROGRESS r{};
             r.jobNumber = 1;
             r.recordCount = 3; // no array: none go out
             return Codec::EncodeProgress(r);
         },
         Build().i32(1).zeros(56).i32(0).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALPROGRESS r{};
             std::vector<vqLOCALFILERECORD> records;
             if (!Codec::DecodeProgress(p, n, &r, &records)) return std::string();
             return N(r.jobNumber) + " n" + N(r.recordCount) + (r.records ? " array" : " null");
         },
         "1 n0 null", kLocalProgressHeaderSize},
        {"file done",
         [] {
             vqLOCALFILEDONE r{5, 6, {}, {}, "http://s/a"};
             strcpy(r.id, "x");
             strcpy(r.localPath, "/d/a.bin");
             return Codec::EncodeFileDone(r);
         },
         Build().i32(5).i32(6).field("x", 33).field("/d/a.bin", 260).text("http://s/a").b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALFILEDONE r{};
             return Codec::DecodeFileDone(p, n, &r) ? N(r.jobNumber) + " " + N(r.taskNumber) + " " + r.id + " " +
                                                          r.localPath + " " + r.source
                                                    : "";
         },
         "5 6 x /d/a.bin http://s/a", 8 + 33 + 260 + 11},
        {"file done ex",
         [] {
             vqLOCALFILEDONEEX r{5, 6, {}, {}, {}, "src"};
             strcpy(r.localPath, "/d/b");
             strcpy(r.secondText, "two");
             return Codec::EncodeFileDoneEx(r);
         },
         Build().i32(5).i32(6).field("", 33).field("/d/b", 260).field("two", 260).text("src").b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALFILEDONEEX r{};
             return Codec::DecodeFileDoneEx(p, n, &r) ? N(r.jobNumber) + " " + N(r.taskNumber) + " [" + r.id + "] " +
                                                            r.localPath + " " + r.secondText + " " + r.source
                                                      : "";
         },
         "5 6 [] /d/b two src", 8 + 33 + 520 + 4},
        {"job finished", [] { return Codec::EncodeJobFinished(vqLOCALJOBFINISHED{5, 6, -3, 1, 2}); },
         Build().i32(5).i32(6).i32(-3).i32(1).i32(2).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALJOBFINISHED r{};
             return Codec::DecodeJobFinished(p, n, &r) ? N(r.jobNumber) + " " + N(r.taskNumber) + " " +
                                                             N(r.reserved) + " " + N(r.valueA) + " " + N(r.valueB)
                                                       : "";
         },
         "5 6 -3 1 2", 20},
        {"job error",
         [] {
             // The kind goes out as a single byte, 1 in the golden payload.
             vqLOCALJOBERROR r{5, 6, kLocalErrorDiskSpace, "disk", {}};
             r.trailer[0] = 0xAB;
             return Codec::EncodeJobError(r);
         },
         Build().i32(5).i32(6).u8(1).text("disk").u8(0xAB).zeros(15).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALJOBERROR r{};
             return Codec::DecodeJobError(p, n, &r) ? N(r.jobNumber) + " " + N(r.taskNumber) + " " + N(r.kind) + " " +
                                                          r.text + " " + Hex(r.trailer, sizeof r.trailer)
                                                    : "";
         },
         "5 6 1 disk ab000000000000000000000000000000", 9 + 5 + 16},
        {"network notice",
         [] {
             vqLOCALNETWORKNOTICE r{};
             r.bytes[0] = 4;
             r.bytes[15] = 8;
             return Codec::EncodeNetworkNotice(r);
         },
         Build().u8(4).zeros(14).u8(8).b,
         [](const unsigned char* p, uint32_t n) {
             vqLOCALNETWORKNOTICE r{};
             return Codec::DecodeNetworkNotice(p, n, &r) ? Hex(r.bytes, sizeof r.bytes) : "";
         },
         "04000000000000000000000000000008", 16},
        {"ask resume", [] { return Codec::EncodeAskResume(12); }, Build().i32(12).b,
         [](const unsigned char* p, uint32_t n) {
             int32_t v = 0;
             return Codec::DecodeAskResume(p, n, &v) ? N(v) : "";
         },
         "12", 4},
        {"status", [] { return Codec::EncodeStatus(-7); }, Build().i32(-7).b,
         [](const unsigned char* p, uint32_t n) {
             int32_t v = 0;
             return Codec::DecodeStatus(p, n, &v) ? N(v) : "";
         },
         "-7", 4},
    };
}

} // namespace

TEST(nwCDNLocalCodec, EveryMessageEncodesToItsBytesAndDecodesBack)
{
    for (const Message& m : EveryMessage()) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.encode(), m.golden);
        EXPECT_EQ(m.decode(m.golden.data(), static_cast<uint32_t>(m.golden.size())), m.record);
        // Frame padding and anything else after the last field is not read.
        Bytes padded = m.golden;
        // Seven extra bytes is the most padding a frame rounded to 8 can carry.
        padded.insert(padded.end(), 7, 0xEE);
        EXPECT_EQ(m.decode(padded.data(), static_cast<uint32_t>(padded.size())), m.record);
    }
}

TEST(nwCDNLocalCodec, EveryCutRecordIsRefused)
{
    for (const Message& m : EveryMessage()) {
        SCOPED_TRACE(m.name);
        // needed must lie within the golden payload, or the cut loop would build parts from past
        // its end.
        ASSERT_LE(m.needed, m.golden.size());
        // Copied to a buffer of exactly the cut's size, so that a read past
        // it shows under the sanitizers.
        for (size_t cut = 0; cut < m.needed; ++cut) {
            const Bytes part(m.golden.begin(), m.golden.begin() + static_cast<long>(cut));
            EXPECT_EQ(m.decode(part.data(), static_cast<uint32_t>(cut)), "") << "cut at " << cut;
        }
    }
}

TEST(nwCDNLocalCodec, FramesCarryTypeCodeAndPaddedLength)
{
    const struct {
        uint16_t type;
        uint16_t code;
        Bytes payload;
        Bytes frame;
    } cases[] = {
        {256, 22, {}, Build().le(256, 2).le(22, 2).zeros(6).i32(2).zeros(2).b},
        {256, 21, Build().i32(0x0A0B0C0D).b, Build().le(256, 2).le(21, 2).zeros(6).i32(10).i32(0x0A0B0C0D).zeros(6).b},
        {258, 14, Bytes(2, 0x11), Build().le(258, 2).le(14, 2).zeros(6).i32(2).u8(0x11).u8(0x11).b},
        {256, 0, Bytes(3, 0x22), Build().le(256, 2).le(0, 2).zeros(6).i32(10).bytes("\x22\x22\x22").zeros(7).b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Codec::Frame(c.type, c.code, c.payload), c.frame);
    }
}

// The engine reads neither of these two; they are pinned for the client only.
TEST(nwCDNLocalCodec, MessagesOnlySentAreTheirBytes)
{
    const unsigned char thirteen[kLocalMessage13Size] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(Codec::EncodeMessage13(thirteen), Bytes(thirteen, thirteen + kLocalMessage13Size));
    // Message22 has an empty payload, so its frame is the 16-byte header plus padding.
    EXPECT_EQ(Codec::EncodeMessage22(), Bytes{});
}

TEST(nwCDNLocalCodec, MalformedFieldsAreRefused)
{
    nwLocalJob job;
    int32_t number = 0, index = 0;
    nwLocalJobFile file;
    vqLOCALPROGRESS progress{};
    std::vector<vqLOCALFILERECORD> records;
    vqLOCALFILEDONE done{};
    vqLOCALJOBERROR error{};

    // 260 'f' bytes fill the folder field with no NUL.
    const Bytes folderWithoutNul = Build().i32(1).i32(0).u8(0).u8(0).i64(0).bytes(std::string(260, 'f'))
                                       .field("n", 260).le(1, 2).bytes("u").b;
    EXPECT_FALSE(Codec::DecodeJobFile(folderWithoutNul.data(), static_cast<uint32_t>(folderWithoutNul.size()), &number,
                                      &index, &file));

    // A count beyond what the payload can hold is refused before any room
    // is made for it, and so is a negative one.
    for (int32_t count : {-1, 1, 0x7FFFFFFF}) {
        SCOPED_TRACE(count);
        // Count 1 with no file after the header, -1, and 0x7FFFFFFF all exceed what these bytes
        // hold.
        const Bytes header = Build().i32(1).i32(count).field("s", 33).b;
        EXPECT_FALSE(Codec::DecodeJob(header.data(), static_cast<uint32_t>(header.size()), &job));
        // No file entry may be left behind by a refused decode.
        EXPECT_TRUE(job.files.empty());
        // 60 zero bytes plus the count make exactly the 64-byte progress header, with no records
        // after it.
        const Bytes head = Build().zeros(60).i32(count).b;
        EXPECT_FALSE(Codec::DecodeProgress(head.data(), static_cast<uint32_t>(head.size()), &progress, &records));
        EXPECT_EQ(progress.records, nullptr);
        EXPECT_TRUE(records.empty());
    }
    const Bytes negativeHeader = Build().i32(1).i32(-1).field("s", 33).b;
    // The header decoder alone also refuses a negative count.
    EXPECT_FALSE(Codec::DecodeJobHeader(negativeHeader.data(), static_cast<uint32_t>(negativeHeader.size()), &job));

    // 33 'x' bytes fill the id field with no NUL.
    const Bytes idWithoutNul = Build().i32(5).i32(6).bytes(std::string(33, 'x')).field("/d", 260).text("s").b;
    EXPECT_FALSE(Codec::DecodeFileDone(idWithoutNul.data(), static_cast<uint32_t>(idWithoutNul.size()), &done));

    // A text whose NUL is missing would run past the payload.
    const Bytes textWithoutNul = Build().i32(5).i32(6).u8(1).bytes("disk").b;
    EXPECT_FALSE(Codec::DecodeJobError(textWithoutNul.data(), static_cast<uint32_t>(textWithoutNul.size()), &error));

    // Identifiers are cut at their first NUL, or taken whole without one.
    std::string tag;
    // 20 't' bytes fill the whole tag field.
    const Bytes fullTag = Build().bytes(std::string(20, 't')).b;
    ASSERT_TRUE(Codec::DecodeJobTag(fullTag.data(), static_cast<uint32_t>(fullTag.size()), &tag));
    EXPECT_EQ(tag, std::string(20, 't'));
}

TEST(nwCDNLocalCodec, RecordsThatCannotBeEncodedGiveNothing)
{
    // The output starts out non-empty, so the empty check afterwards shows that a refusal clears
    // it.
    Bytes out{1};
    vqLOCALJOBHEADER header{1, 2, {}};
    const vqLOCALJOBFILE files[2] = {File(0, 0, 0, "/", "a", "http://a"), File(0, 0, 0, "/", "b", nullptr)};
    // The second file's null url makes the whole job fail.
    EXPECT_FALSE(Codec::EncodeJob(header, files, &out));
    EXPECT_TRUE(out.empty());
    header.fileCount = -1;
    EXPECT_FALSE(Codec::EncodeJob(header, files, &out));
    header.fileCount = 1;
    // A count of 1 with a null file array is refused.
    EXPECT_FALSE(Codec::EncodeJob(header, nullptr, &out));
    out = {1};
    EXPECT_FALSE(Codec::EncodeJobFile(1, 1, files[1], &out));
    EXPECT_TRUE(out.empty());
    // 0xFFFF is the largest url the 2-byte length can hold; 0x10000 is one byte too many.
    const std::string longest(0xFFFF, 'u'), tooLong(0x10000, 'u');
    EXPECT_TRUE(Codec::EncodeJobFile(1, 1, File(0, 0, 0, "/", "a", longest.c_str()), &out));
    // Two 4-byte numbers, 530 bytes of flags, size and two paths, the 2-byte length, then the url
    // without a NUL.
    EXPECT_EQ(out.size(), 4 + 4 + 530 + 2 + longest.size());
    EXPECT_FALSE(Codec::EncodeJobFile(1, 1, File(0, 0, 0, "/", "a", tooLong.c_str()), &out));
}

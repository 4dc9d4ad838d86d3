// The engine program's intake of a client's stream (enginebin/CClientIntake):
// the stream, in pieces, through the intake the engine runs for every
// client, with a listener that records what the frames ask for.
//
// The engine itself is not driven: accepting a job creates its folders,
// which fuzz input must not do to this machine. What is checked is what the
// engine relies on: a job it is given holds as many files as it says, each
// file re-encodes to a payload that decodes to the same file (nothing read
// past the payload, no field half-read), the options are one of the two
// modes, and the stream fed whole and fed in pieces asks for the same.
//
// Input: byte 0 seeds the piece lengths, the rest is the client's stream.

#include "FuzzCheck.h"
#include "FuzzChunks.h"
#include "enginebin/CClientIntake.h"
#include "enginebin/IClientIntakeListener.h"
#include "netlib/layers/nwCDNLocalCodec.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

void CopyField(char* field, size_t capacity, const std::string& text)
{
    FUZZ_CHECK(text.size() < capacity);
    memset(field, 0, capacity);
    memcpy(field, text.data(), text.size());
}

std::string Describe(const nwLocalJobFile& file)
{
    return std::to_string(file.flagA) + "," + std::to_string(file.flagB) + "," + std::to_string(file.size) + "," +
           file.folder + "," + file.fileName + "," + file.url;
}

std::string Describe(const nwLocalJob& job)
{
    std::string text = std::to_string(job.jobNumber) + "/" + std::to_string(job.fileCount) + "/" + job.serviceId;
    for (const nwLocalJobFile& file : job.files) text += "|" + Describe(file);
    return text;
}

vqLOCALJOBFILE Encodable(const nwLocalJobFile& file)
{
    vqLOCALJOBFILE out{};
    out.flagA = file.flagA;
    out.flagB = file.flagB;
    out.size = file.size;
    CopyField(out.folder, sizeof out.folder, file.folder);
    CopyField(out.fileName, sizeof out.fileName, file.fileName);
    out.url = file.url.c_str();
    return out;
}

vqLOCALJOBHEADER EncodableHeader(const nwLocalJob& job)
{
    vqLOCALJOBHEADER header{};
    header.jobNumber = job.jobNumber;
    header.fileCount = job.fileCount;
    // The identifier is read up to its NUL or the field's end; a full-length
    // one does not round-trip through a NUL-terminated field, so compare its
    // first 32 bytes.
    CopyField(header.serviceId, sizeof header.serviceId, job.serviceId.substr(0, kLocalIdField - 1));
    return header;
}

nwLocalJob Trimmed(nwLocalJob job)
{
    job.serviceId = job.serviceId.substr(0, kLocalIdField - 1);
    return job;
}

void CheckFile(int32_t number, int32_t index, const nwLocalJobFile& file)
{
    FUZZ_CHECK(file.folder.size() < kLocalPathField && file.fileName.size() < kLocalPathField);
    // A URL holding a NUL cannot be sent again: the text ends at it.
    if (file.url.size() > 0xFFFF || file.url.find('\0') != std::string::npos) return;
    nwCDNLocalCodec::Bytes again;
    FUZZ_CHECK(nwCDNLocalCodec::EncodeJobFile(number, index, Encodable(file), &again));
    int32_t number2 = 0, index2 = 0;
    nwLocalJobFile decoded;
    FUZZ_CHECK(nwCDNLocalCodec::DecodeJobFile(again.data(), static_cast<uint32_t>(again.size()), &number2, &index2,
                                              &decoded));
    FUZZ_CHECK(number2 == number && index2 == index && Describe(decoded) == Describe(file));
}

// Records what the intake passes on, as the engine takes it: the options
// hold for one job.
class Recorder : public IClientIntakeListener {
public:
    void OnJob(CClientIntake* intake, nwLocalJob job) override
    {
        const uint8_t mode = intake->Mode();
        FUZZ_CHECK(mode == kLocalOptionsPlain || mode == kLocalOptionsHighSpeed);
        intake->ClearMode();
        FUZZ_CHECK(job.fileCount >= 0 && static_cast<size_t>(job.fileCount) == job.files.size());
        for (size_t i = 0; i < job.files.size(); ++i) CheckFile(job.jobNumber, static_cast<int32_t>(i), job.files[i]);
        // A job that fits one message goes through it unchanged.
        std::vector<vqLOCALJOBFILE> files;
        for (const nwLocalJobFile& file : job.files) files.push_back(Encodable(file));
        nwCDNLocalCodec::Bytes again;
        if (nwCDNLocalCodec::EncodeJob(EncodableHeader(job), files.data(), &again)) {
            nwLocalJob decoded;
            FUZZ_CHECK(nwCDNLocalCodec::DecodeJob(again.data(), static_cast<uint32_t>(again.size()), &decoded));
            FUZZ_CHECK(Describe(decoded) == Describe(Trimmed(job)));
        }
        requests.push_back("job " + std::to_string(mode) + " " + Describe(job));
    }

    void OnJobRefused(CClientIntake*, int32_t jobNumber, const std::string& reason) override
    {
        FUZZ_CHECK(!reason.empty());
        requests.push_back("refused " + std::to_string(jobNumber) + " " + reason);
    }

    void OnStopJob(CClientIntake*, int32_t jobNumber, int32_t taskNumber) override
    {
        requests.push_back("stop " + std::to_string(jobNumber) + " " + std::to_string(taskNumber));
    }

    void OnResumeAnswer(CClientIntake*, const vqLOCALRESUMEANSWER& answer) override
    {
        requests.push_back("resume " + std::to_string(answer.jobNumber) + " " + std::to_string(answer.taskNumber) + " " +
                           std::to_string(answer.resume) + " " + std::to_string(answer.applyToAll));
    }

    void OnStatusAsked(CClientIntake*) override { requests.push_back("status"); }

    std::vector<std::string> requests;
};

// One client: what it sent so far, fed as the engine feeds it.
class Client {
public:
    void Deliver(const std::string& bytes)
    {
        if (m_closed) return;
        m_inbox += bytes;
        const int32_t consumed =
            m_intake.Feed(reinterpret_cast<const unsigned char*>(m_inbox.data()), static_cast<uint32_t>(m_inbox.size()));
        if (consumed < 0) {
            m_closed = true;
            m_recorder.requests.push_back("close");
            return;
        }
        FUZZ_CHECK(static_cast<size_t>(consumed) <= m_inbox.size());
        m_inbox.erase(0, static_cast<size_t>(consumed));
    }

    const std::vector<std::string>& Requests() const { return m_recorder.requests; }

private:
    Recorder m_recorder;
    CClientIntake m_intake{&m_recorder};
    std::string m_inbox;
    bool m_closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::Chunked input = fuzz::CutIntoPieces(data, size);
    Client whole;
    whole.Deliver(input.stream);
    Client pieces;
    for (const std::string& piece : input.pieces) pieces.Deliver(piece);
    FUZZ_CHECK(whole.Requests() == pieces.Requests());
    return 0;
}

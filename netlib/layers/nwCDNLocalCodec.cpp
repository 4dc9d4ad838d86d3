/*
 * Encodes and decodes the payloads of the messages a local client and an engine exchange about
 * download jobs, and frames a payload for the stream dispatcher. Encode runs a layout with a
 * Writer that appends to a fresh byte vector. Decode runs the same layout with a Reader over the
 * received payload and answers whether every field fit. The public methods pick the layout and
 * check the inputs a layout cannot; for progress, they also point the record at the decoded record
 * array.
 */
#include "netlib/layers/nwCDNLocalCodec.h"

#include "netlib/runtime/nwCStreamDispatcher.h"

#include <cstring>

namespace {

typedef nwCDNLocalCodec::Bytes Bytes;

// Every message's layout is written once, as a template over a field
// visitor (the *Fields functions below): the Writer visits a const record and
// appends its fields, the Reader visits a record to fill and reads them back.
// The two ends therefore cannot disagree on an order, a width or a count.
//
// Field kinds, by the visitor call that names them:
// - U8, U16, I32, I64: little-endian integers;
// - Raw(p, n): n bytes as they are (reserved and trailer bytes);
// - Field(s, n): char[n] text padded with NUL bytes; the reader refuses one
//   without its NUL;
// - LooseField(s, n): the same, but the reader ends it at its first NUL or
//   after n bytes, whichever comes first;
// - Text(s): NUL-terminated text of any length;
// - ShortText(s): a u16 length and that many bytes, no NUL;
// - Tail(n): n zero bytes the writer adds and the reader does not need;
// - List(items, count, least, fields): count items, each at least `least`
//   bytes; the reader refuses a count that cannot fit before it makes room.
class Writer {
public:
    // The writer borrows out and only appends to it, so the vector must outlive the writer.
    explicit Writer(Bytes* out) : m_out(out) {}
    void U8(uint8_t value) { m_out->push_back(value); }
    void U16(uint16_t value) { Little(value, 2); }
    void I32(int32_t value) { Little(static_cast<uint32_t>(value), 4); }
    void I64(int64_t value) { Little(static_cast<uint64_t>(value), 8); }
    void Raw(const void* bytes, size_t length)
    {
        const auto* p = static_cast<const unsigned char*>(bytes);
        m_out->insert(m_out->end(), p, p + length);
    }
    // Field and LooseField write all length bytes of the record's array, so its NUL and padding
    // are whatever the array holds.
    void Field(const char* text, uint32_t length) { Raw(text, length); }
    void LooseField(const char* text, uint32_t length) { Raw(text, length); }
    void Text(const char* text)
    {
        // A null text goes out as an empty one, a single NUL.
        if (text) Raw(text, strlen(text));
        U8(0);
    }
    // The caller has checked that the text fits its 16-bit length.
    void ShortText(const char* text)
    {
        const size_t length = strlen(text);
        // EncodeJobFile is the caller that checks, refusing a URL longer than 0xFFFF bytes, since
        // the cast would cut a longer length.
        U16(static_cast<uint16_t>(length));
        Raw(text, length);
    }
    void Tail(size_t length) { Zeros(length); }
    void Zeros(size_t length) { m_out->insert(m_out->end(), length, 0); }
    template <class Item, class Fields>
    void List(const Item* items, int32_t count, uint32_t, Fields fields)
    {
        // The writer ignores the least size; a negative count writes no items.
        for (int32_t i = 0; i < count; ++i) fields(*this, items[i]);
    }

private:
    void Little(uint64_t value, int width)
    {
        // Byte i holds bits 8i to 8i+7, so U16(0x1234) appends 0x34 then 0x12.
        for (int i = 0; i < width; ++i) m_out->push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    Bytes* m_out;
};

// Reads fields in order; the first that does not fit makes every later read
// fail too, so a decoder checks Ok() once at the end. A failed read leaves
// zero (or empty) in its field.
class Reader {
public:
    // With null bytes the length is zero, so the first read of any width fails.
    Reader(const unsigned char* bytes, uint32_t length) : m_bytes(bytes), m_length(bytes ? length : 0) {}
    bool Ok() const { return m_ok; }
    void U8(uint8_t& value) { value = static_cast<uint8_t>(Little(1)); }
    void U16(uint16_t& value) { value = static_cast<uint16_t>(Little(2)); }
    void I32(int32_t& value) { value = static_cast<int32_t>(static_cast<uint32_t>(Little(4))); }
    void I64(int64_t& value) { value = static_cast<int64_t>(Little(8)); }
    void Raw(void* out, uint32_t length)
    {
        if (Need(length)) {
            memcpy(out, m_bytes + m_pos, length);
            m_pos += length;
        } else {
            memset(out, 0, length);
        }
    }
    void Field(char* out, uint32_t length)
    {
        Raw(out, length);
        // The bytes are copied even when no NUL is among them; only Ok() tells that the field was
        // refused.
        if (m_ok && !memchr(out, 0, length)) m_ok = false;
    }
    void Field(std::string& out, uint32_t length)
    {
        out.assign(length, '\0');
        Field(out.data(), length);
        // The string is cut at the NUL, so "ab" in an 8-byte field reads as "ab", not as 8
        // characters.
        out.resize(strnlen(out.data(), length));
    }
    void LooseField(std::string& out, uint32_t length)
    {
        out.clear();
        // All length bytes must be present even though the text stops at its first NUL, and the
        // position always moves by the full width: "abc" in a 64-byte field reads as "abc" and
        // skips 64 bytes.
        if (Need(length)) {
            const char* text = reinterpret_cast<const char*>(m_bytes + m_pos);
            out.assign(text, strnlen(text, length));
            m_pos += length;
        }
    }
    // The text stays in the payload.
    void Text(const char*& text)
    {
        text = nullptr;
        if (!m_ok) return;
        // m_pos never exceeds m_length, so the count is the bytes left; with none left, no NUL is
        // found and the read fails.
        const void* end = memchr(m_bytes + m_pos, 0, m_length - m_pos);
        if (!end) {
            m_ok = false;
            return;
        }
        text = reinterpret_cast<const char*>(m_bytes + m_pos);
        // The position moves past the NUL, onto the next field.
        m_pos = static_cast<uint32_t>(static_cast<const unsigned char*>(end) - m_bytes) + 1;
    }
    void Text(std::string& out)
    {
        const char* text = nullptr;
        Text(text);
        out = text ? text : "";
    }
    void ShortText(std::string& out)
    {
        uint16_t length = 0;
        U16(length);
        out.clear();
        // A length larger than what remains fails the whole decode, not just this text.
        if (Need(length)) {
            out.assign(reinterpret_cast<const char*>(m_bytes + m_pos), length);
            m_pos += length;
        }
    }
    // Tail bytes are neither read nor required, so a payload that ends before them still decodes.
    void Tail(size_t) {}
    template <class Item, class Fields>
    void List(std::vector<Item>& items, int32_t count, uint32_t least, Fields fields)
    {
        items.clear();
        // Division keeps the check free of overflow: with 100 bytes left and least 20, at most 5
        // items fit, and a count of 6 is refused before resize allocates anything; least must not
        // be zero.
        if (m_ok && (count < 0 || static_cast<uint32_t>(count) > (m_length - m_pos) / least)) m_ok = false;
        if (!m_ok) return;
        items.resize(static_cast<size_t>(count));
        for (Item& item : items) fields(*this, item);
    }

private:
    bool Need(uint32_t length)
    {
        // Once m_ok is false, every later Need fails, so no read touches bytes after the first
        // failure.
        if (m_ok && m_length - m_pos < length) m_ok = false;
        return m_ok;
    }
    uint64_t Little(int width)
    {
        uint64_t value = 0;
        // A failed read returns 0 and leaves the position where it was.
        if (Need(static_cast<uint32_t>(width))) {
            for (int i = 0; i < width; ++i) value |= uint64_t(m_bytes[m_pos + i]) << (8 * i);
            m_pos += static_cast<uint32_t>(width);
        }
        return value;
    }

    const unsigned char* m_bytes;
    uint32_t m_length;
    uint32_t m_pos = 0;
    bool m_ok = true;
};

template <class Fields>
Bytes Encode(Fields fields)
{
    Bytes out;
    Writer w(&out);
    // Encode has no failure path; inputs a layout cannot write are refused by the callers before
    // it runs.
    fields(w);
    return out;
}

template <class Fields>
bool Decode(const unsigned char* payload, uint32_t length, Fields fields)
{
    Reader r(payload, length);
    // Fields read before a failure keep their values and later ones read as zero or empty; the
    // caller gets only the overall result.
    fields(r);
    return r.Ok();
}

// ---- the layouts; R is the record, const when written ----

template <class V, class R>
void OptionsFields(V& v, R& mode)
{
    // One mode byte and sixteen zero bytes, of which the reader takes only the mode.
    v.U8(mode);
    v.Tail(16);
}

template <class V, class R>
void JobHeaderFields(V& v, R& header)
{
    v.I32(header.jobNumber);
    v.I32(header.fileCount);
    // The service id is read loosely, so it may fill its field without a NUL.
    v.LooseField(header.serviceId, kLocalIdField);
}

// The fields every file of a job has, in both job forms.
template <class V, class R>
void FileFixedFields(V& v, R& file)
{
    v.U8(file.flagA);
    v.U8(file.flagB);
    v.I64(file.size);
    v.Field(file.folder, kLocalPathField);
    v.Field(file.fileName, kLocalPathField);
}

template <class V, class R, class Files>
void JobFields(V& v, R& header, Files& files)
{
    // Files is a pointer to fileCount files when writing and the vector to fill when reading. The
    // count comes from the header read just before, and each file must have room for
    // kLocalJobFileOverhead bytes.
    JobHeaderFields(v, header);
    v.List(files, header.fileCount, kLocalJobFileOverhead, [](V& v, auto& file) {
        FileFixedFields(v, file);
        // In the whole-job form each URL ends with a NUL; the per-file form below gives it a
        // 16-bit length instead.
        v.Text(file.url);
    });
}

// One file of a job sent on its own, with the job number and file index in front of the shared
// fields.
template <class V, class N, class R>
void JobFileFields(V& v, N& jobNumber, N& fileIndex, R& file)
{
    v.I32(jobNumber);
    v.I32(fileIndex);
    FileFixedFields(v, file);
    v.ShortText(file.url);
}

template <class V, class N>
void NumberFields(V& v, N& number)
{
    v.I32(number);
}

template <class V, class N>
void StopJobFields(V& v, N& jobNumber, N& taskNumber)
{
    v.I32(jobNumber);
    v.I32(taskNumber);
}

template <class V, class S>
void TagFields(V& v, S& tag)
{
    v.LooseField(tag, kLocalTagField);
}

template <class V, class S>
void ServiceIdFields(V& v, S& serviceId)
{
    v.LooseField(serviceId, kLocalPathField);
}

template <class V, class R>
void ResumeAnswerFields(V& v, R& answer)
{
    v.I32(answer.taskNumber);
    v.I32(answer.jobNumber);
    v.U8(answer.resume);
    v.U8(answer.applyToAll);
}

template <class V, class R>
void JobAcceptedFields(V& v, R& record)
{
    v.I32(record.jobNumber);
    v.I32(record.taskNumber);
    v.I32(record.fileCount);
    v.I64(record.totalBytes);
}

template <class V, class R>
void JobRejectedFields(V& v, R& record)
{
    v.I32(record.jobNumber);
    v.I32(record.reserved);
    v.Text(record.reason);
    // The trailer's bytes follow the reason's NUL and are copied as they are.
    v.Raw(record.trailer, sizeof record.trailer);
}

template <class V, class R>
void FileRecordFields(V& v, R& file)
{
    v.Field(file.id, kLocalIdField);
    v.I64(file.fileSize);
    v.I64(file.bytesPresent);
    v.I32(file.rate);
    v.Raw(file.reserved, sizeof file.reserved);
    v.Text(file.text);
}

template <class V, class R, class Records>
void ProgressFields(V& v, R& record, Records& records)
{
    v.I32(record.jobNumber);
    v.I32(record.taskNumber);
    v.Raw(record.reserved1, sizeof record.reserved1);
    v.I32(record.fileCount);
    v.I32(record.filesCompleted);
    v.I64(record.totalBytes);
    v.I64(record.bytesPresent);
    v.I32(record.rate);
    v.Raw(record.reserved2, sizeof record.reserved2);
    v.I64(record.elapsedSeconds);
    v.Raw(record.reserved3, sizeof record.reserved3);
    // The count is read just before the list it sizes; when writing, records is the record's own
    // array pointer, and when reading, the vector to fill.
    v.I32(record.recordCount);
    // Each record takes its fixed fields and at least a NUL.
    v.List(records, record.recordCount, kLocalFileRecordSize + 1,
           [](V& v, auto& file) { FileRecordFields(v, file); });
}

template <class V, class R>
void FileDoneFields(V& v, R& record)
{
    v.I32(record.jobNumber);
    v.I32(record.taskNumber);
    // An id or a path without a NUL in its field fails the decode.
    v.Field(record.id, kLocalIdField);
    v.Field(record.localPath, kLocalPathField);
    v.Text(record.source);
}

template <class V, class R>
void FileDoneExFields(V& v, R& record)
{
    v.I32(record.jobNumber);
    v.I32(record.taskNumber);
    v.Field(record.id, kLocalIdField);
    v.Field(record.localPath, kLocalPathField);
    // The extended form adds a third fixed text before the source.
    v.Field(record.secondText, kLocalPathField);
    v.Text(record.source);
}

template <class V, class R>
void JobFinishedFields(V& v, R& record)
{
    v.I32(record.jobNumber);
    v.I32(record.taskNumber);
    v.I32(record.reserved);
    v.I32(record.valueA);
    v.I32(record.valueB);
}

template <class V, class R>
void JobErrorFields(V& v, R& record)
{
    v.I32(record.jobNumber);
    v.I32(record.taskNumber);
    v.U8(record.kind);
    v.Text(record.text);
    v.Raw(record.trailer, sizeof record.trailer);
}

template <class V, class R>
void RawFields(V& v, R& bytes, uint32_t length)
{
    v.Raw(bytes, length);
}

} // namespace

Bytes nwCDNLocalCodec::Frame(uint16_t type, uint16_t code, const Bytes& payload)
{
    const size_t header = nwCStreamDispatcher::kHeaderSize;
    // The total rounds header plus payload up to a multiple of 8, and the length field counts the
    // payload with its padding; with a header whose size is a multiple of 8, a 10-byte payload
    // gives a length of 16.
    const size_t total = (payload.size() + header + 7) / 8 * 8;
    Bytes frame;
    frame.reserve(total);
    Writer w(&frame);
    w.U16(type);
    w.U16(code);
    w.Zeros(6);
    w.I32(static_cast<int32_t>(total - header));
    w.Raw(payload.data(), payload.size());
    w.Zeros(total - frame.size());
    return frame;
}

// ---- client to engine ----

Bytes nwCDNLocalCodec::EncodeJobOptions(uint8_t mode)
{
    return Encode([&](Writer& w) { OptionsFields(w, mode); });
}

Bytes nwCDNLocalCodec::EncodeJobTag(const char tag[kLocalTagField])
{
    return Encode([&](Writer& w) { TagFields(w, tag); });
}

bool nwCDNLocalCodec::EncodeJob(const vqLOCALJOBHEADER& header, const vqLOCALJOBFILE* files, Bytes* out)
{
    out->clear();
    // Refuses a negative count, a positive count with no array, or any file without a URL before
    // anything is written; out is then left empty.
    if (header.fileCount < 0 || (header.fileCount > 0 && !files)) return false;
    for (int32_t i = 0; i < header.fileCount; ++i)
        if (!files[i].url) return false;
    *out = Encode([&](Writer& w) { JobFields(w, header, files); });
    return true;
}

Bytes nwCDNLocalCodec::EncodeJobHeader(const vqLOCALJOBHEADER& header)
{
    return Encode([&](Writer& w) { JobHeaderFields(w, header); });
}

bool nwCDNLocalCodec::EncodeJobFile(int32_t jobNumber, int32_t fileIndex, const vqLOCALJOBFILE& file, Bytes* out)
{
    out->clear();
    // The URL's length must fit the 16-bit prefix that ShortText writes.
    if (!file.url || strlen(file.url) > 0xFFFF) return false;
    *out = Encode([&](Writer& w) { JobFileFields(w, jobNumber, fileIndex, file); });
    return true;
}

Bytes nwCDNLocalCodec::EncodeJobEnd(int32_t jobNumber)
{
    return Encode([&](Writer& w) { NumberFields(w, jobNumber); });
}

Bytes nwCDNLocalCodec::EncodeStopJob(int32_t jobNumber, int32_t taskNumber)
{
    return Encode([&](Writer& w) { StopJobFields(w, jobNumber, taskNumber); });
}

Bytes nwCDNLocalCodec::EncodeServiceId(const char* serviceId)
{
    char field[kLocalPathField] = {};
    // At most kLocalPathField - 1 bytes are copied, so the field always keeps a NUL; a longer id
    // is cut, and a null one sends an empty field.
    if (serviceId) memcpy(field, serviceId, strnlen(serviceId, kLocalPathField - 1));
    const char* text = field;
    return Encode([&](Writer& w) { ServiceIdFields(w, text); });
}

Bytes nwCDNLocalCodec::EncodeMessage13(const unsigned char bytes[kLocalMessage13Size])
{
    // A fixed-size block passed through as it stands.
    return Encode([&](Writer& w) { RawFields(w, bytes, kLocalMessage13Size); });
}

Bytes nwCDNLocalCodec::EncodeEngineFlag(int32_t jobNumber)
{
    return Encode([&](Writer& w) { NumberFields(w, jobNumber); });
}

Bytes nwCDNLocalCodec::EncodeResumeAnswer(const vqLOCALRESUMEANSWER& answer)
{
    return Encode([&](Writer& w) { ResumeAnswerFields(w, answer); });
}

bool nwCDNLocalCodec::DecodeJobOptions(const unsigned char* payload, uint32_t length, uint8_t* mode)
{
    return Decode(payload, length, [&](Reader& r) { OptionsFields(r, *mode); });
}

bool nwCDNLocalCodec::DecodeJobTag(const unsigned char* payload, uint32_t length, std::string* tag)
{
    return Decode(payload, length, [&](Reader& r) { TagFields(r, *tag); });
}

bool nwCDNLocalCodec::DecodeJob(const unsigned char* payload, uint32_t length, nwLocalJob* job)
{
    // Header and files come in one payload; the file list is refused when fileCount cannot fit in
    // the bytes left.
    return Decode(payload, length, [&](Reader& r) { JobFields(r, *job, job->files); });
}

bool nwCDNLocalCodec::DecodeJobHeader(const unsigned char* payload, uint32_t length, nwLocalJob* job)
{
    job->files.clear();
    // No list is read here, so a negative fileCount is refused after the decode; files is emptied
    // because this form carries none.
    return Decode(payload, length, [&](Reader& r) { JobHeaderFields(r, *job); }) && job->fileCount >= 0;
}

bool nwCDNLocalCodec::DecodeJobFile(const unsigned char* payload, uint32_t length, int32_t* jobNumber,
                                    int32_t* fileIndex, nwLocalJobFile* file)
{
    return Decode(payload, length, [&](Reader& r) { JobFileFields(r, *jobNumber, *fileIndex, *file); });
}

bool nwCDNLocalCodec::DecodeJobNumber(const unsigned char* payload, uint32_t length, int32_t* jobNumber)
{
    // Job end, engine flag, ask-resume and status all share this one-number layout.
    return Decode(payload, length, [&](Reader& r) { NumberFields(r, *jobNumber); });
}

bool nwCDNLocalCodec::DecodeStopJob(const unsigned char* payload, uint32_t length, int32_t* jobNumber,
                                    int32_t* taskNumber)
{
    return Decode(payload, length, [&](Reader& r) { StopJobFields(r, *jobNumber, *taskNumber); });
}

bool nwCDNLocalCodec::DecodeServiceId(const unsigned char* payload, uint32_t length, std::string* serviceId)
{
    return Decode(payload, length, [&](Reader& r) { ServiceIdFields(r, *serviceId); });
}

bool nwCDNLocalCodec::DecodeResumeAnswer(const unsigned char* payload, uint32_t length, vqLOCALRESUMEANSWER* answer)
{
    return Decode(payload, length, [&](Reader& r) { ResumeAnswerFields(r, *answer); });
}

// ---- engine to client ----

Bytes nwCDNLocalCodec::EncodeJobAccepted(const vqLOCALJOBACCEPTED& record)
{
    return Encode([&](Writer& w) { JobAcceptedFields(w, record); });
}

Bytes nwCDNLocalCodec::EncodeJobRejected(const vqLOCALJOBREJECTED& record)
{
    return Encode([&](Writer& w) { JobRejectedFields(w, record); });
}

Bytes nwCDNLocalCodec::EncodeProgress(const vqLOCALPROGRESS& record)
{
    // A count without its array goes out as no records.
    vqLOCALPROGRESS sent = record;
    if (!sent.records) sent.recordCount = 0;
    // The writer's List reads recordCount items from sent.records, so the array must hold that
    // many.
    return Encode([&](Writer& w) { ProgressFields(w, sent, sent.records); });
}

Bytes nwCDNLocalCodec::EncodeFileDone(const vqLOCALFILEDONE& record)
{
    return Encode([&](Writer& w) { FileDoneFields(w, record); });
}

Bytes nwCDNLocalCodec::EncodeFileDoneEx(const vqLOCALFILEDONEEX& record)
{
    return Encode([&](Writer& w) { FileDoneExFields(w, record); });
}

Bytes nwCDNLocalCodec::EncodeJobFinished(const vqLOCALJOBFINISHED& record)
{
    return Encode([&](Writer& w) { JobFinishedFields(w, record); });
}

Bytes nwCDNLocalCodec::EncodeJobError(const vqLOCALJOBERROR& record)
{
    return Encode([&](Writer& w) { JobErrorFields(w, record); });
}

Bytes nwCDNLocalCodec::EncodeNetworkNotice(const vqLOCALNETWORKNOTICE& record)
{
    return Encode([&](Writer& w) { RawFields(w, record.bytes, sizeof record.bytes); });
}

Bytes nwCDNLocalCodec::EncodeAskResume(int32_t jobNumber)
{
    return Encode([&](Writer& w) { NumberFields(w, jobNumber); });
}

Bytes nwCDNLocalCodec::EncodeStatus(int32_t value)
{
    return Encode([&](Writer& w) { NumberFields(w, value); });
}

bool nwCDNLocalCodec::DecodeJobAccepted(const unsigned char* payload, uint32_t length, vqLOCALJOBACCEPTED* record)
{
    return Decode(payload, length, [&](Reader& r) { JobAcceptedFields(r, *record); });
}

bool nwCDNLocalCodec::DecodeJobRejected(const unsigned char* payload, uint32_t length, vqLOCALJOBREJECTED* record)
{
    return Decode(payload, length, [&](Reader& r) { JobRejectedFields(r, *record); });
}

bool nwCDNLocalCodec::DecodeProgress(const unsigned char* payload, uint32_t length, vqLOCALPROGRESS* record,
                                     std::vector<vqLOCALFILERECORD>* records)
{
    // Afterwards records points into the caller's vector, so it stays valid only while that vector
    // is unchanged; it is null on failure and when no records came.
    record->records = nullptr;
    if (!Decode(payload, length, [&](Reader& r) { ProgressFields(r, *record, *records); })) {
        // A failed decode leaves no partial records behind.
        records->clear();
        return false;
    }
    if (!records->empty()) record->records = records->data();
    return true;
}

bool nwCDNLocalCodec::DecodeFileDone(const unsigned char* payload, uint32_t length, vqLOCALFILEDONE* record)
{
    return Decode(payload, length, [&](Reader& r) { FileDoneFields(r, *record); });
}

bool nwCDNLocalCodec::DecodeFileDoneEx(const unsigned char* payload, uint32_t length, vqLOCALFILEDONEEX* record)
{
    return Decode(payload, length, [&](Reader& r) { FileDoneExFields(r, *record); });
}

bool nwCDNLocalCodec::DecodeJobFinished(const unsigned char* payload, uint32_t length, vqLOCALJOBFINISHED* record)
{
    return Decode(payload, length, [&](Reader& r) { JobFinishedFields(r, *record); });
}

bool nwCDNLocalCodec::DecodeJobError(const unsigned char* payload, uint32_t length, vqLOCALJOBERROR* record)
{
    return Decode(payload, length, [&](Reader& r) { JobErrorFields(r, *record); });
}

bool nwCDNLocalCodec::DecodeNetworkNotice(const unsigned char* payload, uint32_t length, vqLOCALNETWORKNOTICE* record)
{
    return Decode(payload, length, [&](Reader& r) { RawFields(r, record->bytes, sizeof record->bytes); });
}

bool nwCDNLocalCodec::DecodeAskResume(const unsigned char* payload, uint32_t length, int32_t* jobNumber)
{
    // Same one-number layout as a job number.
    return DecodeJobNumber(payload, length, jobNumber);
}

bool nwCDNLocalCodec::DecodeStatus(const unsigned char* payload, uint32_t length, int32_t* value)
{
    return DecodeJobNumber(payload, length, value);
}

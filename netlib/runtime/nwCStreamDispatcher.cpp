/*
 * Splits a byte stream into frames and gives each frame to the first handler registered for its
 * type and subtype. Once a raw handler is added, the remaining stream goes to the first raw
 * handler in the list instead. Feed loops over Step, which parses one header, returns 0 until the
 * whole payload is present, and reports the bytes consumed.
 */
#include "netlib/runtime/nwCStreamDispatcher.h"

#include <cstring>

vqRESULT nwCStreamDispatcher::RegisterHandler(uint16_t type, uint32_t subtype, nwFrameCallback callback, void* userData)
{
    m_handlers.push_back(Handler{true, type, subtype, callback, nullptr, userData});
    return VQ_OK_NETWORK;
}

void nwCStreamDispatcher::AddRawHandler(nwRawCallback callback, void* userData)
{
    m_handlers.push_back(Handler{false, 0, 0, nullptr, callback, userData});
    m_rawMode = true;
}

vqRESULT nwCStreamDispatcher::Dispatch(const unsigned char* bytes, uint32_t length, int32_t* consumed)
{
    int32_t result = Feed(bytes, length);
    // Feed's count is passed on as it is, a negative one included, while the return code stays
    // VQ_OK_NETWORK.
    if (consumed) *consumed = result;
    return VQ_OK_NETWORK;
}

int32_t nwCStreamDispatcher::Feed(const unsigned char* bytes, uint32_t length)
{
    int32_t consumed = 0;
    while (length > 0) {
        // This is checked before each step, so a handler that calls Stop ends the loop after its
        // own frame. With two frames of 16 bytes buffered and the first handler stopping, Feed
        // answers 16.
        if (m_stopped) return consumed;
        int32_t step = Step(bytes, length);
        if (step == 0) break;
        // A handler claiming more than it was offered is broken: treat it as
        // a protocol failure rather than walk past the buffer.
        if (step < 0 || static_cast<uint32_t>(step) > length) return -1;
        consumed += step;
        bytes += step;
        length -= static_cast<uint32_t>(step);
    }
    return consumed;
}

int32_t nwCStreamDispatcher::Step(const unsigned char* bytes, uint32_t length)
{
    if (!bytes || length == 0) return 0;
    uint16_t type = 0;
    uint32_t subtype = 0;
    uint32_t payload = 0;
    if (!m_rawMode) {
        if (length < kHeaderSize) return 0;
        memcpy(m_header, bytes, kHeaderSize);
        type = static_cast<uint16_t>(m_header[0] | m_header[1] << 8);
        subtype = static_cast<uint32_t>(m_header[2] | m_header[3] << 8);
        payload = uint32_t(m_header[10]) | uint32_t(m_header[11]) << 8 | uint32_t(m_header[12]) << 16 |
                  uint32_t(m_header[13]) << 24;
        // The length is checked before waiting for the payload, so an oversized frame fails as
        // soon as its 14 header bytes are in. With a payload of 2, an offer of 15 bytes waits (15
        // - 14 < 2), and an offer of 16 consumes the frame whole.
        if (payload > m_maxPayload) return -1;
        if (length - kHeaderSize < payload) return 0;
    }
    for (size_t i = 0; i < m_handlers.size(); ++i) {
        // A copy: the handler may register another, which can move the list.
        const Handler handler = m_handlers[i];
        if (!handler.typed) return handler.rawCallback(bytes, length, handler.userData);
        if (m_rawMode || handler.type != type || handler.subtype != subtype) continue;
        handler.frameCallback(bytes + kHeaderSize, payload, handler.userData);
        return static_cast<int32_t>(kHeaderSize + payload);
    }
    return -1;
}

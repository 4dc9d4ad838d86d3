/*
 * Runs one TCP connection for its owner and a stack of protocol layers. Open registers the context
 * with the socket manager and picks a pump strategy. Connect dials an address and, on failure,
 * moves through the address cache's other addresses for the host. Send copies bytes into a queue,
 * and LoadNextBuffer and Flush feed that queue one buffer at a time to the strategy's SendPump.
 * OnReadable fills the receive buffer, and DeliverReceived hands it to the bottom layer, or to the
 * frame dispatcher when there are no layers. Events are queued and posted as deferred messages,
 * then fanned out to the layers bottom-up, one per message.
 */
#include "netlib/runtime/cpCQoSContext.h"

#include "netlib/core/vqCKeepAlive.h"
#include "netlib/core/vqClassIds.h"
#include "netlib/runtime/cpCAddressCache.h"
#include "netlib/runtime/cpCQoS.h"
#include "netlib/runtime/cpCTimer.h"
#include "netlib/runtime/cpSocketFunctions.h"
#include "netlib/runtime/nwCStreamDispatcher.h"
#include "netlib/runtime/nwIQoSNetStack.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

cpCQoSContext::cpCQoSContext() = default;

cpCQoSContext::~cpCQoSContext()
{
    // The timer's callback holds this pointer, so the timer is stopped before anything else is
    // torn down.
    StopConnectTimer();
    // A context is closed before its last reference goes (the socket
    // manager holds one while registered); this only covers a failed Open.
    if (m_record) cpSocketClose(m_record);
    m_layers.clear();
    m_sendQueue.clear();
    FreeCurrentBuffer();
    FreeReceiveBuffer();
    m_action.reset();
    m_eventQueue.clear();
    m_frameDispatcher.Assign(nullptr);
}

vqRESULT cpCQoSContext::AddRef()
{
    // The count starts at 0, so the first AddRef makes it 1.
    m_refCount.fetch_add(1);
    return VQ_OK;
}

vqRESULT cpCQoSContext::Release()
{
    // fetch_sub answers the old value, so the context is deleted exactly when the count goes from
    // 1 to 0.
    if (m_refCount.fetch_sub(1) == 1) delete this;
    return VQ_OK;
}

vqRESULT cpCQoSContext::QueryInterface(uint32_t interfaceId, void** out)
{
    // Interfaces come only from the top layer; with no layers, nothing answers.
    if (m_layers.empty()) return VQ_E_NOINTERFACE;
    return m_layers.front().stack->QueryInterface(interfaceId, out);
}

vqRESULT cpCQoSContext::Open(int actionType, uint32_t eventMask, cpSocketRecord* record)
{
    // Open works only once, from CREATED; a failed registration below puts the state back so Open
    // can be tried again.
    if (m_state != QOS_CREATED) return VQ_E_PLATFORM;
    cpCQoS* manager = cpCQoS::Get();
    if (!manager) return VQ_E_PLATFORM;
    m_state = QOS_OPENING;
    m_eventMask = eventMask;
    // A record passed in is a socket that is already connected (an accepted one), so the state
    // skips straight to CONNECTED and Connect is never needed.
    const bool connectedAlready = record != nullptr;
    m_record = manager->RegisterContext(this, record);
    if (!m_record) {
        m_state = QOS_CREATED;
        return VQ_E_PLATFORM;
    }
    m_state = connectedAlready ? QOS_CONNECTED : QOS_OPEN;
    // The action is made only after registration, so it attaches to the record the manager
    // actually holds.
    SetAction(actionType);
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::SetActionLimit(int direction, const int32_t* value)
{
    if (!m_action) return VQ_E_PLATFORM;
    m_action->SetLimit(direction, value);
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::SetAction(int actionType)
{
    // Asking again for the same type keeps the current action and its state; a new action is
    // attached to the current record and both buffers and given the stored receive round.
    if (m_action && m_action->GetType() == actionType) return VQ_OK_PLATFORM;
    m_action.reset(cpCQoSContextAction::Make(actionType));
    if (!m_action) return VQ_E_PLATFORM;
    m_action->Attach(m_record, &m_send, &m_receive);
    m_action->SetReceiveRound(m_receiveRound);
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::SetEventMask(uint32_t mask)
{
    m_eventMask = mask;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::AddEventMask(uint32_t bits)
{
    if ((m_eventMask & bits) == 0) m_eventMask |= bits;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::RemoveEventMask(uint32_t bits)
{
    m_eventMask &= ~bits;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::SetParam(int type, const int32_t* value)
{
    // Every parameter is read through value, so a null pointer is refused before the switch.
    if (!value) return VQ_E_PLATFORM;
    switch (type) {
    case QOS_PARAM_CONNECT_TIMEOUT:
        m_connectTimeout = *value;
        return VQ_OK_PLATFORM;
    case QOS_PARAM_IDLE_LIMIT:
        m_idleLimit = *value;
        return VQ_OK_PLATFORM;
    case QOS_PARAM_RECEIVE_ROUND:
        // The round is kept unsigned, so a negative one is refused; a live action is told at once,
        // and a later one gets it in SetAction.
        if (*value < 0) return VQ_E_PLATFORM;
        m_receiveRound = static_cast<uint32_t>(*value);
        if (m_action) m_action->SetReceiveRound(m_receiveRound);
        return VQ_OK_PLATFORM;
    case QOS_PARAM_PERIODIC:
        // PERIODIC reads four values. The first is relative and becomes an absolute tick: for
        // example, 10 given at tick 500 stores 510.
        m_periodic[0] = value[0] + m_totalTicks;
        for (int i = 1; i < 4; ++i) m_periodic[i] = value[i];
        return VQ_OK_PLATFORM;
    default:
        return VQ_E_PLATFORM;
    }
}

vqRESULT cpCQoSContext::GetState(int32_t* state)
{
    if (state) *state = m_state;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::Connect(const cpADDRESS& address)
{
    // Connect works only from OPEN. Each address goes into m_tried so that TryNextAddress never
    // dials it again.
    if (m_state != QOS_OPEN) return VQ_E_PLATFORM;
    m_state = QOS_CONNECTING;
    m_address = address;
    m_tried.push_back(address);
    // There are three outcomes: immediate success, would-block (the timer waits for the manager's
    // OnConnected or OnConnectFailed), and a hard error that tries the next address or ends in a
    // posted close. The call itself always answers success; the outcome shows in the state and the
    // events.
    vqRESULT result = cpSocketConnect(m_record, address);
    if (VQ_SUCCEEDED(result)) {
        OnConnected();
    } else if (VQ_IS_WOULDBLOCK(result)) {
        StartConnectTimer();
    } else if (!TryNextAddress()) {
        m_state = QOS_CONNECT_FAILED;
        PostClose();
    }
    return VQ_OK_PLATFORM;
}

bool cpCQoSContext::TryNextAddress()
{
    // A retry needs the host name and port to look up the cache, and happens only while a first
    // connect is still pending.
    if (m_established || m_state != QOS_CONNECTING || !m_hostName[0] || m_address.port == 0) return false;
    MarkAddressFailed();
    // The failed address has just moved behind the others, so the first
    // address not tried yet is the best one left.
    const cpADDRESS* next = nullptr;
    // The list is a local copy and next points into it, so it must stay alive until target is
    // copied below.
    const std::vector<cpHostAddress> known = cpCAddressCache::Instance().Addresses(m_hostName, m_address.port);
    for (const cpHostAddress& candidate : known) {
        const bool tried = std::any_of(m_tried.begin(), m_tried.end(), [&candidate](const cpADDRESS& a) {
            return cpSameHost(a, candidate.address);
        });
        if (!tried) {
            next = &candidate.address;
            break;
        }
    }
    if (!next) return false;
    // A socket whose connect failed is not connected again: the next
    // address gets a fresh one. The new registration comes first, so the
    // manager's reference on this context never lapses.
    cpCQoS* manager = cpCQoS::Get();
    cpSocketRecord* fresh = manager ? manager->RegisterContext(this, nullptr) : nullptr;
    if (!fresh) return false;
    // The old timer belongs to the failed attempt; Connect starts a new one if the fresh socket
    // would block.
    StopConnectTimer();
    cpSocketRecord* failed = m_record;
    m_record = fresh;
    // Events queued for the failed record are dropped. Their posted messages still carry that
    // record, and OnDeferredEvent ignores them because it no longer matches m_record.
    m_eventQueue.clear();
    if (m_action) m_action->Attach(m_record, &m_send, &m_receive);
    manager->UnregisterContext(this, failed);
    // The state goes back to OPEN because Connect accepts only OPEN. The failure cause is cleared
    // for the new attempt.
    m_state = QOS_OPEN;
    m_connectFailure = QOS_CONNECT_NOT_FAILED;
    cpADDRESS target = *next;
    // Cache entries keep their own port, so the connection's port replaces it.
    target.port = m_address.port;
    // An immediate hard failure re-enters TryNextAddress from Connect. Each level adds one address
    // to m_tried, so the recursion ends when the host's addresses run out.
    Connect(target);
    return true;
}

void cpCQoSContext::StartConnectTimer()
{
    StopConnectTimer();
    // If no timer can be made, the connect waits without a timeout.
    if (!m_connectTimer.CreateInstance(CLSID_cpCTimer)) return;
    cpCQoS* manager = cpCQoS::Get();
    // m_connectTimeout is in seconds: the default of 5 gives a 5000 ms timer.
    m_connectTimer.As<cpCTimer>()->Start(static_cast<uint32_t>(m_connectTimeout) * 1000, &cpCQoSContext::OnConnectTimer,
                                         this, kConnectTimerTag, manager ? manager->LockObject() : vqSmartPtr());
}

void cpCQoSContext::StopConnectTimer()
{
    if (m_connectTimer.Get()) m_connectTimer.As<cpCTimer>()->Stop();
    // The pointer is dropped even when nothing was running, so StartConnectTimer always begins
    // from no timer.
    m_connectTimer.Assign(nullptr);
}

void cpCQoSContext::OnConnectTimer(void* self)
{
    auto* context = static_cast<cpCQoSContext*>(self);
    // The cause is set before OnConnectFailed, so FailConnect keeps TIMED_OUT rather than REFUSED.
    // A successful retry resets it to NOT_FAILED.
    context->m_connectFailure = QOS_CONNECT_TIMED_OUT;
    context->OnConnectFailed();
}

template <class Notify>
void cpCQoSContext::WalkUp(Notify notify)
{
    // A notification that answers reaches layers until one answers false; one
    // that does not answer reaches every layer. A layer may remove layers
    // while it runs: the first walk then ends, the second skips what is gone.
    constexpr bool kEveryLayer = std::is_void_v<std::invoke_result_t<Notify, nwIQoSNetStack*>>;
    // The loop counts down from back(), the bottom, to index 0, the top, which makes the walk
    // bottom-up.
    for (size_t i = m_layers.size(); i-- > 0;) {
        if (i >= m_layers.size()) {
            if (kEveryLayer) continue;
            break;
        }
        if constexpr (kEveryLayer) notify(m_layers[i].stack);
        else if (!notify(m_layers[i].stack)) break;
    }
}

void cpCQoSContext::OnConnected()
{
    // Repeated connect reports reach the layers only once.
    if (m_established) return;
    StopConnectTimer();
    m_established = true;
    m_state = QOS_CONNECTED;
    WalkUp([](nwIQoSNetStack* layer) { return layer->OnConnected(); });
    // Sends queued before the connect completed go out now. A send error posts a close rather than
    // closing in the middle of this call.
    if (!Flush()) PostClose();
}

void cpCQoSContext::OnConnectFailed()
{
    // Any address left for the host gets a fresh socket before the connect is declared failed.
    if (TryNextAddress()) return;
    FailConnect();
}

void cpCQoSContext::FailConnect()
{
    // The socket's own report is a refusal; the timer and an unreachable
    // host have said theirs already.
    if (m_connectFailure == QOS_CONNECT_NOT_FAILED) m_connectFailure = QOS_CONNECT_REFUSED;
    m_state = QOS_CONNECT_FAILED;
    StopConnectTimer();
    // Every cause queues QOS_EVENT_CONNECT_TIMEOUT; GetConnectFailure tells which cause it was.
    if (m_record) QueueEvent(QOS_EVENT_CONNECT_TIMEOUT);
}

void cpCQoSContext::OnConnectUnreachable()
{
    if (TryNextAddress()) return;
    m_connectFailure = QOS_CONNECT_UNREACHABLE;
    FailConnect();
    // The layers hear of the unreachable host right away, while the owner's connect event waits in
    // the queue.
    WalkUp([](nwIQoSNetStack* layer) { return layer->OnUnreachable(); });
}

void cpCQoSContext::OnReadable()
{
    if (!m_record || !m_action) return;
    // Reads happen only once connected. During CONNECTING or after a close, readable reports are
    // ignored.
    if (m_state != QOS_CONNECTED && m_state != QOS_SENDING && m_state != QOS_QUIET) return;
    // Any arrival restarts the idle count that OnSchedulerTick compares with m_idleLimit.
    m_idleTicks = 0;
    m_state = QOS_RECEIVING;
    const int32_t received = m_action->ReceivePump();
    if ((m_eventMask & QOS_MEASURE_RECEIVE) && received > 0) m_receiveRate.Add(static_cast<uint32_t>(received));
    // RECEIVING becomes QUIET only if the pump left it unchanged; a state the pump set, such as a
    // close, is kept.
    if (m_state == QOS_RECEIVING) m_state = QOS_QUIET;
    if (received > 0) DeliverReceived();
}

void cpCQoSContext::DeliverReceived()
{
    if (m_state == QOS_CLOSING || m_state == QOS_CLOSED || m_receive.length == 0) return;
    // A layer may close the context and drop its last reference, so this guard keeps the object
    // alive until the method returns.
    vqCKeepAlive<cpCQoSContext> self(this);
    int32_t consumed;
    // While this flag is set, Close leaves the receive buffer alone, because the layer is still
    // reading it.
    m_delivering = true;
    if (m_layers.empty()) {
        // With no layers, the frame dispatcher takes the bytes. With neither, nothing is consumed
        // and the bytes stay buffered.
        consumed = m_frameDispatcher.Get()
                       ? m_frameDispatcher.As<nwCStreamDispatcher>()->Feed(m_receive.data, m_receive.length)
                       : 0;
    } else {
        consumed = m_layers.back().stack->OnReceive(m_receive.data, m_receive.length);
    }
    m_delivering = false;
    if (m_state == QOS_CLOSING || m_state == QOS_CLOSED) {
        FreeReceiveBuffer();
        return;
    }
    // A layer answering a negative count, or more bytes than it was given, closes the connection.
    if (consumed < 0 || static_cast<uint32_t>(consumed) > m_receive.length) {
        Close();
        return;
    }
    if (static_cast<uint32_t>(consumed) == m_receive.length) {
        // The storage stays for the next bytes: regrowing it from nothing on
        // every arrival cost more than the reads themselves.
        m_receive.length = 0;
        return;
    }
    // The unconsumed tail goes to the front, to be offered again with newer bytes.
    memmove(m_receive.data, m_receive.data + consumed, m_receive.length - static_cast<uint32_t>(consumed));
    m_receive.length -= static_cast<uint32_t>(consumed);
}

vqRESULT cpCQoSContext::Send(const vqBUFFER& buffer)
{
    // After a failure or a close, sends are dropped but still answer success. Empty buffers are
    // dropped the same way.
    if (m_state == QOS_CONNECT_FAILED || m_state == QOS_CLOSING || m_state == QOS_CLOSED) return VQ_OK_PLATFORM;
    if (!buffer.data || buffer.length == 0) return VQ_OK_PLATFORM;
    // The bytes are copied, so the caller may reuse its buffer as soon as Send returns.
    QueuedBuffer queued{std::unique_ptr<unsigned char[]>(new unsigned char[buffer.length]), buffer.length};
    memcpy(queued.data.get(), buffer.data, buffer.length);
    m_sendQueue.push_back(std::move(queued));
    LoadNextBuffer();
    if (!Flush()) PostClose();
    return VQ_OK_PLATFORM;
}

void cpCQoSContext::LoadNextBuffer()
{
    // Only one buffer is current at a time; the next is loaded only after FreeCurrentBuffer has
    // cleared m_send.
    if (m_send.data) return;
    // The layers may queue more from inside the drained event.
    if (m_sendQueue.empty()) FanOut(QOS_EVENT_SEND_DRAINED, 0);
    if (m_send.data || m_sendQueue.empty()) return;
    QueuedBuffer next = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    // Ownership leaves the unique_ptr here. From now on, FreeCurrentBuffer's delete[] is what
    // frees it.
    m_send.data = next.data.release();
    m_send.offset = 0;
    m_send.length = next.length;
}

void cpCQoSContext::FreeReceiveBuffer()
{
    delete[] m_receive.data;
    // The buffer is reset to its default, empty value, so a later free does nothing.
    m_receive = cpQoSReceiveBuffer();
}

void cpCQoSContext::FreeCurrentBuffer()
{
    delete[] m_send.data;
    m_send = cpQoSSendBuffer();
}

bool cpCQoSContext::Flush()
{
    // Having nothing to send, or no socket or action, counts as success.
    if (!m_record || !m_send.data || !m_action) return true;
    // Sending happens only in connected states. Bytes queued while CONNECTING wait for OnConnected
    // to flush them.
    if (m_state != QOS_CONNECTED && m_state != QOS_RECEIVING && m_state != QOS_QUIET) return true;
    m_state = QOS_SENDING;
    bool ok = true;
    do {
        int32_t sent = 0;
        ok = m_action->SendPump(&sent);
        if ((m_eventMask & QOS_MEASURE_SEND) && sent > 0) m_sendRate.Add(static_cast<uint32_t>(sent));
        // A buffer the pump has fully sent is freed, which lets LoadNextBuffer load the next one.
        if (m_send.data && m_send.offset >= m_send.length) FreeCurrentBuffer();
        if (!ok || m_send.data) break; // a hard error, or the socket (or budget) is full
        LoadNextBuffer();
    } while (m_send.data);
    // SENDING becomes QUIET only if no call inside the loop changed the state.
    if (m_state == QOS_SENDING) m_state = QOS_QUIET;
    return ok;
}

void cpCQoSContext::OnWritable()
{
    // The socket has room again, so a buffer is loaded if none is current, and the queue is
    // drained.
    LoadNextBuffer();
    if (!Flush()) PostClose();
}

vqRESULT cpCQoSContext::Close()
{
    // Closing a context that was never opened, or that is already closed or closing, does nothing,
    // so repeated calls are harmless.
    if (m_state == QOS_CREATED || m_state == QOS_CLOSING || m_state == QOS_CLOSED) return VQ_OK_PLATFORM;
    // Unregistering drops the manager's reference, which may be the last one, so this guard keeps
    // the object alive until the method returns.
    vqCKeepAlive<cpCQoSContext> self(this);
    StopConnectTimer();
    m_state = QOS_CLOSING;
    if (m_record) {
        cpSocketRecord* record = m_record;
        // m_record is cleared before the manager is called, so any call made from inside sees no
        // socket.
        m_record = nullptr;
        // The action is detached from the socket but keeps its buffer pointers.
        if (m_action) m_action->Attach(nullptr, &m_send, &m_receive);
        // Unregistering also closes the socket; without a manager (shut
        // down already) the socket is closed here.
        if (cpCQoS* manager = cpCQoS::Get()) manager->UnregisterContext(this, record);
        else cpSocketClose(record);
    }
    // OnClose reaches every layer, whatever the layers answer.
    WalkUp([](nwIQoSNetStack* layer) { layer->OnClose(); });
    // Nothing is sent or delivered after a close; the context itself may
    // wait seconds in the collector, so its buffers go now.
    m_sendQueue.clear();
    FreeCurrentBuffer();
    // Bytes being delivered stay until their layer returns.
    if (!m_delivering) FreeReceiveBuffer();
    m_state = QOS_CLOSED;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::PostClose()
{
    // The close runs later from the message loop, not inside the current layer or pump call.
    QueueEvent(QOS_EVENT_CLOSE_REQUESTED);
    return VQ_OK_PLATFORM;
}

void cpCQoSContext::QueueEvent(int32_t code)
{
    m_eventQueue.push_back(code);
    // Each queued code gets one posted message, and each OnDeferredEvent takes one code off the
    // queue.
    cpSocketPostDeferred(m_record);
}

void cpCQoSContext::FanOut(uint32_t code, int32_t value)
{
    // Event codes are also mask bits; events outside the mask reach no layer.
    if ((m_eventMask & code) == 0) return;
    WalkUp([code, value](nwIQoSNetStack* layer) { return layer->OnEvent(code, value); });
}

void cpCQoSContext::OnDeferredEvent(cpSocketRecord* record)
{
    // Messages for a record that has since been replaced, or that arrive after the queue was
    // cleared, are ignored.
    if (!record || record != m_record || m_eventQueue.empty()) return;
    const int32_t code = m_eventQueue.front();
    m_eventQueue.pop_front();
    switch (code) {
    case QOS_EVENT_IDLE:
        // The idle check is made again because bytes may have reset the count since the event was
        // queued.
        if (m_idleTicks < m_idleLimit || (m_eventMask & QOS_EVENT_IDLE) == 0) return;
        MarkAddressFailed();
        FanOut(QOS_EVENT_IDLE, 0);
        return;
    case QOS_EVENT_CONNECT_TIMEOUT:
        // A connect event queued before the connect finally succeeded is dropped.
        if (m_established) return;
        // A failed connect always ends the connection, so its owner learns
        // of it (through OnClose) even when it did not ask for the event.
        if (m_eventMask & QOS_EVENT_CONNECT_TIMEOUT) {
            MarkAddressFailed();
            FanOut(QOS_EVENT_CONNECT_TIMEOUT, 0);
        }
        Close();
        return;
    default:
        FanOut(static_cast<uint32_t>(code), 0);
        // For a requested close, the layers hear the event first (if it is in the mask), and then
        // the context closes.
        if (code == static_cast<int32_t>(QOS_EVENT_CLOSE_REQUESTED)) Close();
        return;
    }
}

void cpCQoSContext::OnSchedulerTick(uint32_t& receivedTotal, uint32_t& sentTotal)
{
    ++m_totalTicks;
    // The check uses equality before the increment, so the event is queued once per idle stretch.
    // With a limit of 60, the 61st tick without data queues it; a read resets the count to 0.
    if (m_idleTicks == m_idleLimit && (m_eventMask & QOS_EVENT_IDLE)) QueueEvent(QOS_EVENT_IDLE);
    ++m_idleTicks;
    if (!m_action) return;
    // The action adds this tick's usage into the caller's running totals.
    m_action->CollectUsage(&receivedTotal, &sentTotal);
    // Both flags are taken: a connection whose receive budget runs out every
    // second must still have its send side re-armed.
    const bool receiveBlocked = m_action->TakeReceiveBlocked();
    const bool sendBlocked = m_action->TakeSendBlocked();
    if (receiveBlocked || sendBlocked) Rearm();
}

vqRESULT cpCQoSContext::AddLayer(uint32_t classId, bool atBottom)
{
    vqSmartPtr object;
    if (!object.CreateInstance(classId)) return VQ_E_PLATFORM;
    void* view = nullptr;
    if (!object.QueryInterface(IID_nwIQoSNetStack, &view) || !view) return VQ_E_PLATFORM;
    auto* stack = static_cast<nwIQoSNetStack*>(view);
    // The layer is given its context before it joins the list.
    stack->SetContext(this);
    LayerEntry entry{object, stack, classId};
    // atBottom appends under the current bottom; otherwise the layer becomes the new top, at index
    // 0.
    if (atBottom) m_layers.push_back(std::move(entry));
    else m_layers.insert(m_layers.begin(), std::move(entry));
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::FindLayer(uint32_t classId, vqIUnknown** layer)
{
    for (const LayerEntry& entry : m_layers) {
        if (entry.classId != classId) continue;
        // The first layer with the class id wins, and the caller gets its object, not its stack
        // view.
        if (layer) *layer = entry.object.Get();
        return VQ_OK_PLATFORM;
    }
    return VQ_E_PLATFORM;
}

vqRESULT cpCQoSContext::Rearm()
{
    return m_record ? cpSocketRearm(m_record) : VQ_E_PLATFORM;
}

vqRESULT cpCQoSContext::RegisterFrameHandler(uint16_t type, uint32_t subtype, nwFrameCallback callback, void* userData)
{
    // The dispatcher is made when the first handler is registered. DeliverReceived uses it only
    // when there are no layers.
    if (!m_frameDispatcher.Get() && !m_frameDispatcher.CreateInstance(CLSID_nwCStreamDispatcher)) return VQ_E_PLATFORM;
    return m_frameDispatcher.As<nwCStreamDispatcher>()->RegisterHandler(type, subtype, callback, userData);
}

vqRESULT cpCQoSContext::SetAddress(const cpADDRESS& address)
{
    m_address = address;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::GetAddress(const cpADDRESS** address)
{
    // The pointer is into this context, so it stays valid only while the context lives.
    if (address) *address = &m_address;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::GetConnectFailure(int32_t* failure)
{
    if (failure) *failure = m_connectFailure;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::GetLocalAddress(cpADDRESS* address)
{
    return cpSocketGetLocalAddress(m_record, address);
}

vqIUnknown* cpCQoSContext::GetTopLayer()
{
    return m_layers.empty() ? nullptr : m_layers.front().object.Get();
}

int cpCQoSContext::LayerIndex(const nwIQoSNetStack* layer) const
{
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i].stack == layer) return static_cast<int>(i);
    return -1;
}

vqRESULT cpCQoSContext::NotifyUpperConnected(nwIQoSNetStack* layer)
{
    const int index = LayerIndex(layer);
    // Index 0 is the top, with nothing above it, and -1 means the layer is not in the list; both
    // are refused.
    if (index <= 0) return VQ_E_PLATFORM;
    // On up from there as the connect's own walk goes: until a layer answers
    // false (or the layers above are gone).
    for (size_t i = static_cast<size_t>(index); i-- > 0;) {
        if (i >= m_layers.size() || !m_layers[i].stack->OnConnected()) break;
    }
    return VQ_OK_PLATFORM;
}

int32_t cpCQoSContext::DeliverUp(nwIQoSNetStack* layer, const unsigned char* bytes, uint32_t length)
{
    const int index = LayerIndex(layer);
    // The top layer, or one that is not in the list, has no one above it, so nothing is consumed.
    if (index <= 0) return 0;
    return m_layers[static_cast<size_t>(index) - 1].stack->OnReceive(bytes, length);
}

vqRESULT cpCQoSContext::SendFromLayer(nwIQoSNetStack* layer, const vqBUFFER& buffer)
{
    const int index = LayerIndex(layer);
    if (index < 0) return VQ_E_PLATFORM;
    // The bottom layer's sends go to the socket queue; any other layer's go to the SendDown of the
    // layer below it.
    if (static_cast<size_t>(index) + 1 == m_layers.size()) return Send(buffer);
    return m_layers[static_cast<size_t>(index) + 1].stack->SendDown(buffer);
}

vqRESULT cpCQoSContext::GetSendBuffer(const unsigned char** bytes, uint32_t* length)
{
    // This is the current buffer only, not the queue, and length is its full size, not what is
    // left to send.
    if (bytes) *bytes = m_send.data;
    if (length) *length = m_send.length;
    return VQ_OK_PLATFORM;
}

void cpCQoSContext::RateMeter::Add(uint32_t count)
{
    // The time is stamped with the first bytes after a reset, so the rate counts from the first
    // arrival.
    if (bytes == 0) cpGetTimeOfDay(&start);
    bytes += count;
}

uint32_t cpCQoSContext::RateMeter::TakeRate()
{
    cpTIMEOFDAY now;
    cpGetTimeOfDay(&now);
    // Example: a start of 10 s 200 ms and a now of 12 s 700 ms give 2500 ms. With 5000 bytes, the
    // rate is 2000 bytes per second.
    const int64_t elapsed = (int64_t(now.seconds) - int64_t(start.seconds)) * 1000 + now.milliseconds - start.milliseconds;
    const uint32_t rate = elapsed > 0 ? static_cast<uint32_t>(bytes * 1000 / static_cast<uint64_t>(elapsed)) : 0;
    // Reading the rate starts a new measuring period.
    start = cpTIMEOFDAY{0, 0};
    bytes = 0;
    return rate;
}

vqRESULT cpCQoSContext::GetReceiveRate(uint32_t* bytesPerSecond)
{
    // The rate is available only while its measure bit is in the mask. Each read resets the meter.
    if ((m_eventMask & QOS_MEASURE_RECEIVE) == 0) return VQ_E_PLATFORM;
    const uint32_t rate = m_receiveRate.TakeRate();
    if (bytesPerSecond) *bytesPerSecond = rate;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::GetSendRate(uint32_t* bytesPerSecond)
{
    if ((m_eventMask & QOS_MEASURE_SEND) == 0) return VQ_E_PLATFORM;
    const uint32_t rate = m_sendRate.TakeRate();
    if (bytesPerSecond) *bytesPerSecond = rate;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::GetPendingSendBytes(uint32_t* bytes)
{
    uint64_t pending = 0;
    // The sum covers the queue and leaves out the buffer being sent. It is added up in 64 bits,
    // then narrowed.
    for (const QueuedBuffer& queued : m_sendQueue) pending += queued.length;
    if (bytes) *bytes = static_cast<uint32_t>(pending);
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::GetHostName(const char** name)
{
    if (name) *name = m_hostName;
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::SetHostName(const char* name)
{
    // A longer name is not a host name (DNS names stop at 253): refuse it
    // rather than truncate it into another host's address-cache entry.
    if (!name || strlen(name) >= sizeof m_hostName) return VQ_E_PLATFORM;
    // The copy includes the terminator, and the length check above guarantees it fits.
    memcpy(m_hostName, name, strlen(name) + 1);
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::MarkAddressGood()
{
    // The cache is keyed by host and port, so a blank host, a zero port or an unspecified address
    // is refused.
    if (!m_hostName[0] || m_address.port == 0 || cpIsUnspecified(m_address)) return VQ_E_PLATFORM;
    cpCAddressCache::Instance().MarkGood(m_hostName, m_address.port, m_address);
    return VQ_OK_PLATFORM;
}

vqRESULT cpCQoSContext::MarkAddressFailed()
{
    if (!m_hostName[0] || m_address.port == 0 || cpIsUnspecified(m_address)) return VQ_E_PLATFORM;
    cpCAddressCache::Instance().MarkFailed(m_hostName, m_address.port, m_address);
    return VQ_OK_PLATFORM;
}

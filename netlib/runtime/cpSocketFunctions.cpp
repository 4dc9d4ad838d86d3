/*
 * Wraps the platform socket calls around cpSocketRecord, converting between cpADDRESS and the
 * platform address and mapping platform errors to result codes. Every call on an existing record
 * first checks the record and its socket, then records the address it used. Creation and accept
 * allocate records, and close deletes them. Select, rearm and the deferred post tie a record to a
 * window and a slot, whose message number is cpWM_SOCKET plus the slot.
 */
#include "netlib/runtime/cpSocketFunctions.h"

#include "platform/MessageLoop.h"
#include "platform/Sockets.h"

#include <cstring>

namespace {

SOCKADDR_IP ToPlatform(const cpADDRESS& address)
{
    // Both versions of the address are copied, and v6 says which one applies.
    SOCKADDR_IP out{address.ip, address.port};
    out.v6 = address.v6;
    memcpy(out.ip6, address.ip6, sizeof out.ip6);
    return out;
}

cpADDRESS FromPlatform(const SOCKADDR_IP& address)
{
    cpADDRESS out{address.ip, address.port};
    out.v6 = address.v6;
    memcpy(out.ip6, address.ip6, sizeof out.ip6);
    return out;
}

vqRESULT LastError()
{
    return cpMapSocketError(SockLastError());
}

// The common checks of every call on an existing record.
vqRESULT CheckRecord(const cpSocketRecord* record)
{
    // A null record and a record without a socket get different codes, so callers can tell them
    // apart.
    if (!record) return VQ_E_NO_SOCKET_RECORD;
    if (record->socket == INVALID_SOCKET) return VQ_E_NOT_SOCKET;
    return VQ_OK_PLATFORM;
}

vqRESULT MakeSocket(cpSocketRecord* record, uint32_t type)
{
    record->socket = SockCreate(type == cpSOCKET_STREAM ? SockType::Stream : SockType::Datagram);
    if (record->socket == INVALID_SOCKET) return VQ_E_NO_SOCKET_RECORD;
    record->type = type;
    // If linger fails, the error is returned but the socket stays in the record.
    if (type == cpSOCKET_STREAM && !SockSetLinger(record->socket, true, 0)) return LastError();
    return VQ_OK_PLATFORM;
}

} // namespace

vqRESULT cpMapSocketError(int error)
{
    switch (error) {
    case WSAEWOULDBLOCK: return VQ_E_WOULDBLOCK;
    case WSAEINPROGRESS: return VQ_E_INPROGRESS;
    case WSAEALREADY: return VQ_E_ALREADY;
    case WSAENOTSOCK: return VQ_E_NOT_SOCKET;
    case WSAENOBUFS: return VQ_E_NOBUFS;
    case WSAECONNREFUSED: return VQ_E_CONNREFUSED;
    // Any code not listed collapses to VQ_E_PLATFORM.
    default: return VQ_E_PLATFORM;
    }
}

vqRESULT cpSocketCreate(cpSocketRecord*& record, uint32_t type)
{
    if (type != cpSOCKET_STREAM && type != cpSOCKET_DATAGRAM) return VQ_E_PLATFORM;
    if (record && record->socket != INVALID_SOCKET) return VQ_E_SOCKET_EXISTS;
    if (!record) record = new cpSocketRecord();
    vqRESULT result = MakeSocket(record, type);
    // Only a failed socket creation deletes the record, whether it was passed in or made here, and
    // nulls the caller's pointer. A linger failure leaves the record and its socket in place.
    if (result == VQ_E_NO_SOCKET_RECORD) {
        delete record;
        record = nullptr;
    }
    return result;
}

vqRESULT cpSocketConnect(cpSocketRecord* record, const cpADDRESS& address)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    record->address = address;
    // A non-blocking connect comes back as the mapped would-block or in-progress code, which
    // callers treat as pending.
    return SockConnect(record->socket, ToPlatform(address)) ? VQ_OK_PLATFORM : LastError();
}

vqRESULT cpSocketSend(cpSocketRecord* record, const void* bytes, uint32_t length, int32_t* sent)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    long result = SockSend(record->socket, bytes, length);
    // The raw count is stored even when it is negative.
    if (sent) *sent = static_cast<int32_t>(result);
    return result < 0 ? LastError() : VQ_OK_PLATFORM;
}

vqRESULT cpSocketReceive(cpSocketRecord* record, void* buffer, uint32_t size, int32_t* received)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    long result = SockRecv(record->socket, buffer, size);
    if (received) *received = static_cast<int32_t>(result);
    if (result > 0) return VQ_OK_PLATFORM;
    // A read of zero bytes also fails, with VQ_E_PLATFORM, so callers can tell it from a mapped
    // socket error.
    return result == 0 ? VQ_E_PLATFORM : LastError();
}

vqRESULT cpSocketSendTo(cpSocketRecord* record, const void* bytes, uint32_t length, const cpADDRESS& address,
                        int32_t* sent)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    record->address = address;
    long result = SockSendTo(record->socket, bytes, length, ToPlatform(address));
    if (sent) *sent = static_cast<int32_t>(result);
    return result < 0 ? LastError() : VQ_OK_PLATFORM;
}

vqRESULT cpSocketReceiveFrom(cpSocketRecord* record, void* buffer, uint32_t size, cpADDRESS* from,
                             int32_t* received)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    SOCKADDR_IP sender{};
    long result = SockRecvFrom(record->socket, buffer, size, &sender);
    if (received) *received = static_cast<int32_t>(result);
    if (result < 0) return LastError();
    // The sender's address is stored only after a successful read.
    record->addressLength = static_cast<int32_t>(sizeof sender);
    if (from) *from = FromPlatform(sender);
    return VQ_OK_PLATFORM;
}

vqRESULT cpSocketClose(cpSocketRecord* record)
{
    if (!record) return VQ_E_NO_SOCKET_RECORD;
    vqRESULT result = VQ_E_NOT_SOCKET;
    if (record->socket != INVALID_SOCKET) result = SockClose(record->socket) ? VQ_OK_PLATFORM : LastError();
    // Once it is non-null, the record is deleted in every case. A record without a socket still
    // goes, and answers VQ_E_NOT_SOCKET.
    delete record;
    return result;
}

vqRESULT cpSocketBind(cpSocketRecord* record, const cpADDRESS& address)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    record->address = address;
    // Address reuse is set before binding, so a bind failure and a reuse failure both come back as
    // the mapped error.
    if (!SockSetReuseAddress(record->socket, true)) return LastError();
    return SockBind(record->socket, ToPlatform(address)) ? VQ_OK_PLATFORM : LastError();
}

vqRESULT cpSocketGetLocalAddress(cpSocketRecord* record, cpADDRESS* address)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    SOCKADDR_IP local{};
    if (!SockGetLocalAddress(record->socket, &local)) return LastError();
    if (address) *address = FromPlatform(local);
    return VQ_OK_PLATFORM;
}

vqRESULT cpSocketListen(cpSocketRecord* record)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    // The backlog is fixed at 5.
    return SockListen(record->socket, 5) ? VQ_OK_PLATFORM : LastError();
}

vqRESULT cpSocketAccept(cpSocketRecord* listening, cpADDRESS* peer, cpSocketRecord*& newRecord)
{
    vqRESULT check = CheckRecord(listening);
    if (VQ_FAILED(check)) return check;
    // A passed record is reused only if it has no socket. Otherwise a new one is allocated after
    // the accept succeeds, so a failed accept leaves the caller's pointer untouched.
    if (newRecord && newRecord->socket != INVALID_SOCKET) return VQ_E_SOCKET_EXISTS;
    SOCKADDR_IP from{};
    SOCKET socket = SockAccept(listening->socket, &from);
    if (socket == INVALID_SOCKET) return LastError();
    if (!newRecord) newRecord = new cpSocketRecord();
    newRecord->socket = socket;
    newRecord->type = listening->type;
    newRecord->address = FromPlatform(from);
    newRecord->addressLength = static_cast<int32_t>(sizeof from);
    if (peer) *peer = newRecord->address;
    // A linger failure returns the error but leaves the accepted socket in newRecord.
    if (newRecord->type == cpSOCKET_STREAM && !SockSetLinger(socket, true, 0)) return LastError();
    return VQ_OK_PLATFORM;
}

vqRESULT cpSocketSetBlocking(cpSocketRecord* record, int flag)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    // Only a flag of 1 makes the socket blocking; any other value makes it non-blocking.
    record->nonBlockingArgument = flag == 1 ? 0 : 1;
    return SockSetNonBlocking(record->socket, record->nonBlockingArgument != 0) ? VQ_OK_PLATFORM : LastError();
}

vqRESULT cpSocketSetOption(cpSocketRecord* record, int option)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    // Option 0 (broadcast) is the only one supported.
    if (option != 0) return VQ_E_PLATFORM;
    return SockSetBroadcast(record->socket, true) ? VQ_OK_PLATFORM : LastError();
}

vqRESULT cpSocketSelect(cpWindowHolder* holder, cpSocketRecord* record, int32_t slot)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    if (!holder || slot < 0 || slot >= cpSOCKET_SLOTS) return VQ_E_PLATFORM;
    record->window = holder;
    record->slot = slot;
    // Each slot gets its own message number, cpWM_SOCKET plus the slot.
    return SockAsyncSelect(record->socket, holder->window, cpWM_SOCKET + static_cast<UINT>(slot), cpSELECT_ALL)
               ? VQ_OK_PLATFORM
               : LastError();
}

vqRESULT cpSocketUnselect(cpWindowHolder* holder, cpSocketRecord* record, int32_t* slot)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    // A record that was never selected, or was unselected already, is refused; the slot is reset
    // to -1 before the platform call.
    if (record->slot < 0) return VQ_E_PLATFORM;
    if (slot) *slot = record->slot;
    record->slot = -1;
    return SockAsyncSelect(record->socket, holder ? holder->window : nullptr, 0, 0) ? VQ_OK_PLATFORM : LastError();
}

vqRESULT cpSocketRearm(cpSocketRecord* record)
{
    vqRESULT check = CheckRecord(record);
    if (VQ_FAILED(check)) return check;
    // Rearming needs the slot and window stored by cpSocketSelect.
    if (record->slot < 0 || !record->window) return VQ_E_PLATFORM;
    return SockAsyncSelect(record->socket, record->window->window, cpWM_SOCKET + static_cast<UINT>(record->slot),
                           cpSELECT_REARM)
               ? VQ_OK_PLATFORM
               : LastError();
}

vqRESULT cpSocketPostDeferred(cpSocketRecord* record)
{
    if (!record) return VQ_E_NO_SOCKET_RECORD;
    if (!record->window || !record->window->window) return VQ_E_PLATFORM;
    // The slot and the record pointer travel with the message, and that record is what
    // OnDeferredEvent compares with its own.
    return PostMessage(record->window->window, cpWM_DEFERRED, static_cast<WPARAM>(record->slot),
                       reinterpret_cast<LPARAM>(record))
               ? VQ_OK_PLATFORM
               : VQ_E_PLATFORM;
}

vqRESULT cpNetStartup()
{
    // There is nothing to set up or tear down; both calls simply answer VQ_OK_NETWORK.
    return VQ_OK_NETWORK;
}

vqRESULT cpNetCleanup()
{
    return VQ_OK_NETWORK;
}

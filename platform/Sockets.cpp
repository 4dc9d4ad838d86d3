/*
 * Gives POSIX sockets a Winsock-style interface. Each created or accepted descriptor gets a
 * CSocketWatch in one process-wide map keyed by descriptor, and a call on a descriptor missing
 * from the map fails with WSAENOTSOCK. Calls look up the watch, do the system call, and tell the
 * watch what happened: a connect started or finished, a send blocked, a receive made. Failures
 * turn errno into a Winsock error number kept per thread for SockLastError. Addresses are
 * converted between SOCKADDR_IP and the system's sockaddr forms in both directions.
 */
#include "platform/Sockets.h"

#include "platform/CSocketWatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Each thread sees only the error of its own last failed call.
thread_local int t_lastError = 0;

std::mutex g_watchMutex;
std::map<SOCKET, std::shared_ptr<CSocketWatch>>& Watches()
{
    // The map is allocated once and never freed, so it stays usable while other static objects are
    // being destroyed.
    static auto* watches = new std::map<SOCKET, std::shared_ptr<CSocketWatch>>();
    return *watches;
}

// The answer is a shared_ptr copy, so the watch stays alive for the caller even if SockClose
// erases the entry meanwhile.
std::shared_ptr<CSocketWatch> FindWatch(SOCKET socket)
{
    std::lock_guard<std::mutex> guard(g_watchMutex);
    auto it = Watches().find(socket);
    return it == Watches().end() ? nullptr : it->second;
}

// The watch is built outside the lock, and a descriptor number that is already mapped has its
// entry replaced.
void AddWatch(SOCKET socket, CSocketWatch::State state)
{
    auto watch = std::make_shared<CSocketWatch>(socket, state);
    std::lock_guard<std::mutex> guard(g_watchMutex);
    Watches()[socket] = std::move(watch);
}

// Always answers false, so callers can write return Fail(errno).
bool Fail(int errnoValue, bool nonBlockingConnect = false)
{
    t_lastError = SockErrorFromErrno(errnoValue, nonBlockingConnect);
    return false;
}

// Calls on descriptors that are not our sockets answer WSAENOTSOCK, as the
// original library does for a handle it does not know.
bool NotSocket()
{
    t_lastError = WSAENOTSOCK;
    return false;
}

// A negative descriptor or a missing watch records WSAENOTSOCK through NotSocket and answers
// false.
bool Known(SOCKET socket)
{
    return (socket >= 0 && FindWatch(socket)) || NotSocket();
}

// A socket address of either family, with its length.
struct SockaddrAny {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// If the family cannot be read, the socket is taken as IPv4.
int FamilyOf(SOCKET socket)
{
    int family = AF_INET;
    socklen_t length = sizeof family;
    if (getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) return AF_INET;
    return family;
}

// The address in the form the socket's family takes: an IPv4 address on an
// IPv6 socket becomes its mapped form (the unspecified address becomes "::",
// which takes both families); an IPv6 address on an IPv4 socket stays IPv6
// and the system refuses it.
SockaddrAny ToSockaddr(const SOCKADDR_IP& address, int family)
{
    SockaddrAny out;
    // Storage is zero-initialised, so the bytes not written below stay zero.
    if (!address.v6 && family != AF_INET6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = address.ip;
        in->sin_port = htons(address.port);
        out.length = sizeof *in;
        return out;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    if (address.v6) {
        memcpy(in6->sin6_addr.s6_addr, address.ip6, sizeof address.ip6);
    } else if (address.ip != 0) {
        in6->sin6_addr.s6_addr[10] = 0xFF;
        in6->sin6_addr.s6_addr[11] = 0xFF;
        memcpy(in6->sin6_addr.s6_addr + 12, &address.ip, 4);
    }
    out.length = sizeof *in6;
    return out;
}

SOCKADDR_IP FromSockaddr(const sockaddr_storage& storage)
{
    SOCKADDR_IP out{0, 0};
    // A family other than IPv4 or IPv6 yields address 0 with port 0.
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        out.ip = in.sin_addr.s_addr;
        out.port = ntohs(in.sin_port);
        return out;
    }
    if (storage.ss_family != AF_INET6) return out;
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    out.port = ntohs(in6.sin6_port);
    // A mapped peer of a dual-stack socket comes back as plain IPv4, as SOCKADDR_IP promises.
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        memcpy(&out.ip, in6.sin6_addr.s6_addr + 12, 4);
        return out;
    }
    out.v6 = true;
    memcpy(out.ip6, in6.sin6_addr.s6_addr, sizeof out.ip6);
    return out;
}

bool IsNonBlocking(SOCKET socket)
{
    // A failed fcntl counts as blocking.
    int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

} // namespace

int SockLastError()
{
    return t_lastError;
}

int SockErrorFromErrno(int errnoValue, bool nonBlockingConnect)
{
    switch (errnoValue) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // On systems where EWOULDBLOCK equals EAGAIN, a second label would be a duplicate case and not
    // compile.
    case EWOULDBLOCK:
#endif
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        // A non-blocking connect in progress is reported as WSAEWOULDBLOCK, as the layers above
        // expect.
        return nonBlockingConnect ? WSAEWOULDBLOCK : WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK:
    case EBADF: return WSAENOTSOCK;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EINTR: return WSAEINTR;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Any errno not listed maps to WSABASEERR.
    default: return WSABASEERR;
    }
}

SOCKET SockCreate(SockType type)
{
    SOCKET socket = INVALID_SOCKET;
    if (type == SockType::Stream) {
        // Dual-stack, so that the address chosen at connect time may be of
        // either family; a system without IPv6 gets an IPv4 socket.
        socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        // IPV6_V6ONLY is turned off so the socket takes both families. If that fails, the socket
        // is closed and an IPv4 one is made instead.
        int off = 0;
        if (socket >= 0 && setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            ::close(socket);
            socket = INVALID_SOCKET;
        }
        if (socket < 0) socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    } else {
        // Datagram sockets are IPv4 only.
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (socket < 0) {
        Fail(errno);
        return INVALID_SOCKET;
    }
    // The watch starts Idle, and each later call on the descriptor finds it through the map.
    AddWatch(socket, CSocketWatch::State::Idle);
    return socket;
}

bool SockClose(SOCKET socket)
{
    std::shared_ptr<CSocketWatch> watch;
    {
        std::lock_guard<std::mutex> guard(g_watchMutex);
        auto it = Watches().find(socket);
        if (it == Watches().end()) {
            t_lastError = WSAENOTSOCK;
            return false;
        }
        // The entry is removed under the lock and the watch is closed outside it, so FindWatch
        // callers are not held while the watch shuts down.
        watch = std::move(it->second);
        Watches().erase(it);
    }
    // The descriptor leaves every poll set before its number can be reused.
    watch->Close();
    // An EINTR from close counts as success.
    if (::close(socket) != 0 && errno != EINTR) return Fail(errno);
    return true;
}

bool SockSetNonBlocking(SOCKET socket, bool nonBlocking)
{
    if (!Known(socket)) return false;
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return Fail(errno);
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(socket, F_SETFL, flags) != 0) return Fail(errno);
    return true;
}

bool SockSetLinger(SOCKET socket, bool on, int seconds)
{
    if (!Known(socket)) return false;
    linger value{on ? 1 : 0, seconds};
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return Fail(errno);
    return true;
}

bool SockSetReuseAddress(SOCKET socket, bool on)
{
    if (!Known(socket)) return false;
    int value = on ? 1 : 0;
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0) return Fail(errno);
    return true;
}

bool SockSetBroadcast(SOCKET socket, bool on)
{
    if (!Known(socket)) return false;
    int value = on ? 1 : 0;
    if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) return Fail(errno);
    return true;
}

// There are four outcomes: an immediate connect; a pending one (WSAEWOULDBLOCK); an immediate
// failure on a non-blocking socket, reported through the watch while the caller sees
// WSAEWOULDBLOCK; and any other error.
bool SockConnect(SOCKET socket, const SOCKADDR_IP& address)
{
    auto watch = FindWatch(socket);
    if (!watch) return NotSocket();
    const SockaddrAny target = ToSockaddr(address, FamilyOf(socket));
    const bool nonBlocking = IsNonBlocking(socket);
    // The target is converted for the socket's own family, so an IPv4 address on a dual-stack
    // socket is connected in its mapped form.
    if (::connect(socket, target.Get(), target.length) == 0) {
        watch->OnConnectedAtOnce();
        return true;
    }
    const int error = errno;
    if (nonBlocking && error == EINPROGRESS) {
        watch->OnConnectStarted();
        return Fail(error, true);
    }
    // An address of a family the host cannot reach fails like an unreachable
    // one, so that the caller moves on to the next address the same way.
    if (nonBlocking && (error == ECONNREFUSED || error == ENETUNREACH || error == EHOSTUNREACH || error == ETIMEDOUT ||
                        error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) {
        // Reported like every other outcome of a non-blocking connect.
        watch->OnConnectFailedAtOnce(SockErrorFromErrno(error, false));
        // The caller sees the same answer as for a pending connect and learns of the failure from
        // the watch, with its real Winsock number.
        t_lastError = WSAEWOULDBLOCK;
        return false;
    }
    // For a blocking socket, EINPROGRESS maps to WSAEINPROGRESS, not WSAEWOULDBLOCK.
    return Fail(error, nonBlocking);
}

bool SockBind(SOCKET socket, const SOCKADDR_IP& address)
{
    if (!Known(socket)) return false;
    const SockaddrAny local = ToSockaddr(address, FamilyOf(socket));
    if (::bind(socket, local.Get(), local.length) != 0) return Fail(errno);
    return true;
}

bool SockListen(SOCKET socket, int backlog)
{
    auto watch = FindWatch(socket);
    if (!watch) return NotSocket();
    if (::listen(socket, backlog) != 0) return Fail(errno);
    // The watch is told only after listen succeeds.
    watch->OnListening();
    return true;
}

SOCKET SockAccept(SOCKET listening, SOCKADDR_IP* peer)
{
    auto watch = FindWatch(listening);
    if (!watch) {
        NotSocket();
        return INVALID_SOCKET;
    }
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    SOCKET socket = ::accept4(listening, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    // errno is saved before the watch is called, since that call may change it.
    const int error = errno;
    // The watch hears of every accept call, failed ones included.
    watch->OnAcceptCalled();
    if (socket < 0) {
        Fail(error);
        return INVALID_SOCKET;
    }
    if (peer) *peer = FromSockaddr(from);
    // An accepted socket starts in the Connected state, with no connect step.
    AddWatch(socket, CSocketWatch::State::Connected);
    return socket;
}

bool SockGetLocalAddress(SOCKET socket, SOCKADDR_IP* address)
{
    // A null output pointer answers false without setting an error.
    if (!Known(socket) || !address) return false;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return Fail(errno);
    *address = FromSockaddr(local);
    return true;
}

bool SockGetPeerAddress(SOCKET socket, SOCKADDR_IP* address)
{
    if (!Known(socket) || !address) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return Fail(errno);
    *address = FromSockaddr(peer);
    return true;
}

long SockSend(SOCKET socket, const void* bytes, size_t length)
{
    auto watch = FindWatch(socket);
    if (!watch) {
        NotSocket();
        return -1;
    }
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, mapped to WSAESHUTDOWN, instead
    // of raising SIGPIPE.
    ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<long>(sent);
    const int error = errno;
    // Only a would-block failure tells the watch; other errors just set the last error.
    if (error == EAGAIN || error == EWOULDBLOCK) watch->OnSendBlocked();
    Fail(error);
    return -1;
}

long SockRecv(SOCKET socket, void* buffer, size_t size)
{
    auto watch = FindWatch(socket);
    if (!watch) {
        NotSocket();
        return -1;
    }
    ssize_t received = ::recv(socket, buffer, size, 0);
    const int error = errno;
    // The first flag is true when recv answered 0 for a non-empty buffer; the second is true when
    // it filled the whole buffer. The watch is told even when recv fails.
    watch->OnReceiveCalled(received == 0 && size > 0, size > 0 && received == static_cast<ssize_t>(size));
    if (received >= 0) return static_cast<long>(received);
    Fail(error);
    return -1;
}

long SockSendTo(SOCKET socket, const void* bytes, size_t length, const SOCKADDR_IP& address)
{
    auto watch = FindWatch(socket);
    if (!watch) {
        NotSocket();
        return -1;
    }
    const SockaddrAny target = ToSockaddr(address, FamilyOf(socket));
    ssize_t sent = ::sendto(socket, bytes, length, MSG_NOSIGNAL, target.Get(), target.length);
    if (sent >= 0) return static_cast<long>(sent);
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) watch->OnSendBlocked();
    Fail(error);
    return -1;
}

long SockRecvFrom(SOCKET socket, void* buffer, size_t size, SOCKADDR_IP* from)
{
    auto watch = FindWatch(socket);
    if (!watch) {
        NotSocket();
        return -1;
    }
    sockaddr_storage sender{};
    socklen_t length = sizeof sender;
    ssize_t received = ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    const int error = errno;
    // Datagram receives pass false for the first flag, since a zero-length datagram is not end of
    // stream.
    watch->OnReceiveCalled(false);
    if (received < 0) {
        Fail(error);
        return -1;
    }
    if (from) *from = FromSockaddr(sender);
    return static_cast<long>(received);
}

bool SockAsyncSelect(SOCKET socket, HWND window, UINT message, long mask)
{
    auto watch = FindWatch(socket);
    if (!watch) return NotSocket();
    if (!watch->Select(window, message, mask)) {
        // A watch that refuses the selection is reported as WSAEINVAL.
        t_lastError = WSAEINVAL;
        return false;
    }
    return true;
}

namespace {

// On a getaddrinfo failure the list is left untouched. Otherwise it is cleared and refilled, and
// the function answers false if no IPv4 or IPv6 entry was usable.
bool Resolve(const char* name, int flags, std::vector<SOCKADDR_IP>* addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &answer) != 0 || !answer) return false;
    addresses->clear();
    for (addrinfo* entry = answer; entry; entry = entry->ai_next) {
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || !entry->ai_addr) continue;
        sockaddr_storage storage{};
        memcpy(&storage, entry->ai_addr, std::min<size_t>(entry->ai_addrlen, sizeof storage));
        SOCKADDR_IP address = FromSockaddr(storage);
        // The port is zeroed so entries differ only by address, and the caller sets the port.
        address.port = 0;
        // getaddrinfo may list one address more than once; only its first copy is kept, in answer
        // order.
        const bool known = std::any_of(addresses->begin(), addresses->end(), [&](const SOCKADDR_IP& other) {
            return other.v6 == address.v6 && other.ip == address.ip &&
                   memcmp(other.ip6, address.ip6, sizeof address.ip6) == 0;
        });
        if (!known) addresses->push_back(address);
    }
    freeaddrinfo(answer);
    return !addresses->empty();
}

} // namespace

bool SockResolveHost(const char* name, std::vector<SOCKADDR_IP>* addresses)
{
    // A null or empty name, or a null output, fails without a lookup.
    if (!name || !*name || !addresses) return false;
    // Names are asked only for the families the host has an address of, so
    // an IPv4-only host never waits on an IPv6 address; a literal of the
    // other family (and a host with loopback addresses only) still resolves.
    return Resolve(name, AI_ADDRCONFIG, addresses) || Resolve(name, 0, addresses);
}

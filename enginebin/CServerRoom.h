#pragma once
// How many connections each server takes from the engine at once. Many
// servers hold a client to a few connections (nginx's limit_conn, a CDN's
// per-address limit) and answer the ones over it with 503 or 429 while they
// serve the others. Such an answer is the server's limit showing, not a
// failure of the file: the piece waits for room instead of counting as a
// failed attempt, and the server is given no more connections than it was
// seen to serve at once.
//
// Contract:
// - Plain logic: no sockets, no libcurl, no clock.
// - The owner (the engine) calls Opened when a connection to a server is
//   started, Answered at most once for it when its answer is a success (2xx),
//   and Closed exactly once when it ends or is cancelled, saying whether
//   Answered was called for it.
// - Refused is asked when a connection's answer is a refusal (IsRefusal) and
//   before that connection is Closed. It returns true when the refusal is the
//   server's limit (others of its connections were open): the owner retries
//   the piece once Room allows, without counting a failure. It returns false
//   when the server refused its only connection: that is a failure like any.
// - What is learnt of a server is kept between jobs (a limit per client
//   address does not change with the job), but not trusted for ever: once
//   kTrialSeconds have passed without a refusal, the server is offered one
//   connection over its limit, and each one it serves raises the limit
//   (a server that was only busy for a while gets its connections back).
// - Time is the caller's (steady seconds): nothing here reads a clock.

#include <map>
#include <string>

class CServerRoom {
public:
    // "scheme://host:port" of an http or https URL, lower-cased, the port
    // given or the scheme's; "" for anything else.
    static std::string OriginOf(const std::string& url);
    // An answer that says "not now, not this many" rather than "not this
    // file". A connection that could not be made is not one: a server that
    // is down refuses every connection at once, and the file's back-off is
    // for that.
    static bool IsRefusal(long status) { return status == 503 || status == 429; }
    static constexpr double kTrialSeconds = 5.0;

    // How many more connections the server may be given now, at most wanted.
    int Room(const std::string& origin, int wanted, double now) const;
    void Opened(const std::string& origin);
    void Answered(const std::string& origin);
    void Closed(const std::string& origin, bool answered);
    bool Refused(const std::string& origin, double now);

    // The most connections the server takes at once (-1: no limit seen).
    int Limit(const std::string& origin) const;
    int Open(const std::string& origin) const;

private:
    struct Server {
        int open = 0;      // started, not yet closed
        int answering = 0; // of those, answered with a success
        int limit = -1;    // -1: no limit seen
        double refusedAt = 0;
    };
    std::map<std::string, Server> m_servers;
};

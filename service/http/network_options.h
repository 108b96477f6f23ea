#pragma once

#include <chrono>
#include <cstddef>

namespace ambrel::service {

// The transport's deadlines and bounds on connections, bodies and the threads that answer.
struct NetworkOptions {
    // A new connection gets this long to send its first byte, then this long for the TLS handshake.
    std::chrono::milliseconds firstByteDeadline{2000};
    std::chrono::milliseconds handshakeDeadline{2000};
    // A client gets this long for each request's header and body (an idle kept-alive connection
    // too), and this long for each answer or event to be taken.
    std::chrono::milliseconds readDeadline{10000};
    std::chrono::milliseconds writeDeadline{30000};
    // Connections that have not yet sent a whole request header: at most this many, and this many
    // from one peer address (loopback peers, all of this machine, share none). A new one past either
    // bound closes the oldest silent one, so idle sockets cannot keep a client out; they never count
    // against the others. One that has sent bytes is never closed for a silent one: past
    // maxSpeakingConnections of those (or the peer's bound), the oldest of them closes.
    std::size_t maxPendingConnections = 64;
    std::size_t maxPendingPerPeer = 32;
    std::size_t maxSpeakingConnections = 256;
    // Connections that have carried a request: past this many, the one idle longest between two
    // requests is closed, or the newcomer when none is idle. Streams and bodies being read have
    // bounds of their own well below it, so short requests always find a slot.
    std::size_t maxConnections = 256;
    // A request body must keep arriving at this rate once the grace has passed, or its connection is
    // closed; at most maxBodyReads bodies are read at once: past it a newcomer closes the slowest
    // reader past its grace, or is answered 503 when none is.
    std::chrono::milliseconds bodyGrace{1000};
    std::size_t minBodyBytesPerSecond = 16 * 1024;
    std::size_t maxBodyReads = 64;
    // Threads that run routes (and so hold a database connection each for reads).
    int workers = 8;
    // The trade-file imports (RouteLane::Imports) run on threads of their own, this many at once, so they
    // never hold the route workers; past maxWaitingImports waiting for one, an import is answered 429.
    int importWorkers = 2;
    std::size_t maxWaitingImports = 16;
    // Routes that hash a password (sign-in, registration, owner setup, password reset) or sign in to
    // a mail server (RouteLane::Slow) run on threads of their own, this many at once, so no other route waits
    // behind them; past maxWaitingPasswordChecks waiting for one, such a request is answered 429.
    int passwordWorkers = 2;
    std::size_t maxWaitingPasswordChecks = 16;
};

} // namespace ambrel::service

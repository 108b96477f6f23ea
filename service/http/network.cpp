/*
 * Accepts connections, spreads them over the network contexts and keeps their number in bounds by
 * closing chosen ones. A socket is registered by admit() and then started; as it makes progress,
 * spoke(), establish() and beginBody() weigh it against the others in the connections map,
 * scanning it under connectionsMutex. Each marks its victim evicted and takes a strong reference
 * under the lock, then closes it after the lock is released, because a dying connection comes back
 * through forget(), which takes the same mutex.
 */
#include "http/network.h"

#include "http/connection.h"

#include <boost/asio/strand.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace ambrel::service {

void runNetwork(asio::io_context &io)
{
    // run() returns normally once the context is stopped or out of work, and that ends the loop.
    // After a throw it may be entered again without a restart, so the remaining handlers carry on.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &error) {
            std::cerr << "ambrel-service: a connection failed: " << error.what() << '\n';
        }
    }
}

void Network::accept()
{
    // The strand belongs to the next context in turn, so a connection's handlers run there and not
    // on the acceptor's context.
    acceptor.async_accept(asio::make_strand(nextContext()), [this](ErrorCode error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!error) {
            // A connection that ends at once forgets itself under the same lock, so it is started,
            // and may die, only once the lock is released.
            socket.set_option(tcp::no_delay(true), error);
            const auto connection = std::make_shared<Connection>(*this, std::move(socket));
            admit(connection);
            connection->start();
        }
        // A failed accept other than an abort comes through here too; without this call no further
        // connection would be taken.
        accept();
    });
}

namespace {

// Whether bytes wait on the socket: a client that has spoken is not silent even before its own
// thread has looked. The socket may have closed meanwhile; a wrong answer then only concerns a
// connection that is ending anyway.
bool hasSpoken(const Connection &connection)
{
    if (connection.heard) return true;
    char byte = 0;
    return ::recv(connection.socketHandle, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

} // namespace

void Network::admit(const std::shared_ptr<Connection> &connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        std::size_t waiting = 0;
        std::size_t fromPeer = 0;
        std::vector<Connection *> silent; // the candidates, looked at oldest first
        for (const auto &[key, weak] : connections) {
            // An evicted connection stays in the map until it is forgotten. Counting it would make
            // one overload close several connections.
            if (!key->pending || key->evicted) continue;
            ++waiting;
            const bool samePeer = connection->sharesPeer && key->peer == connection->peer;
            if (samePeer) ++fromPeer;
            if (!key->heard) silent.push_back(key);
        }
        // The newcomer is not in the map yet, hence >=: with a bound of 32, 32 waiting from its
        // peer make it the 33rd. If every candidate has spoken, nobody is closed and the newcomer
        // still gets in.
        const bool pastPeer = fromPeer >= options.maxPendingPerPeer;
        if (pastPeer || waiting >= options.maxPendingConnections) {
            std::ranges::sort(silent,
                              [](const Connection *a, const Connection *b) { return a->since < b->since; });
            for (Connection *candidate : silent) {
                // Past the peer's own bound only that peer pays; another address keeps its silent
                // connections.
                if (pastPeer && candidate->peer != connection->peer) continue;
                if (hasSpoken(*candidate)) {
                    candidate->heard = true;
                    continue;
                }
                candidate->evicted = true;
                victim = connections[candidate].lock();
                break;
            }
        }
        connections.emplace(connection.get(), connection);
    }
    // Released outside the lock: the last owner's release forgets the connection under it.
    if (victim) victim->closeSoon();
}

void Network::spoke(Connection *connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        // An evicted connection is already closing, and one past its first request is bounded by
        // establish() instead.
        if (connection->evicted || !connection->pending) return;
        std::size_t spoken = 0;
        std::size_t fromPeer = 0;
        Connection *oldest = nullptr;
        Connection *oldestPeer = nullptr;
        for (const auto &[key, weak] : connections) {
            if (!key->pending || key->evicted || !key->heard) continue;
            ++spoken;
            if (!oldest || key->since < oldest->since) oldest = key;
            if (connection->sharesPeer && key->peer == connection->peer) {
                ++fromPeer;
                if (!oldestPeer || key->since < oldestPeer->since) oldestPeer = key;
            }
        }
        Connection *chosen = nullptr;
        // The caller is already in the map, hence > here where admit() has >=. The peer's bound is
        // tested first, so a crowded peer loses its own oldest connection before the overall bound
        // can cost another peer one.
        if (fromPeer > options.maxPendingPerPeer)
            chosen = oldestPeer;
        else if (spoken > options.maxSpeakingConnections)
            chosen = oldest;
        if (!chosen) return;
        chosen->evicted = true;
        victim = connections[chosen].lock();
    }
    if (victim) victim->closeSoon();
}

bool Network::establish(Connection *connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        if (connection->evicted) return false;
        std::size_t established = 0;
        Connection *longestIdle = nullptr;
        for (const auto &[key, weak] : connections) {
            if (key->pending || key->evicted) continue;
            ++established;
            if (key->idle && (!longestIdle || key->since < longestIdle->since)) longestIdle = key;
        }
        // The caller is still pending and so not in the count. At 256 of 256, evicting one leaves
        // 255 and the caller makes 256 again.
        if (established >= options.maxConnections) {
            // Refused: it no longer counts while its answer goes out.
            if (!longestIdle) {
                connection->evicted = true;
                return false;
            }
            longestIdle->evicted = true;
            victim = connections[longestIdle].lock();
        }
        connection->pending = false;
    }
    if (victim) victim->closeSoon();
    return true;
}

bool Network::beginBody(Connection *connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        if (connection->evicted) return false;
        const std::int64_t now = Connection::now();
        // The grace in steady clock ticks, to be compared with the difference of two now() values.
        const std::int64_t grace =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.bodyGrace).count();
        std::size_t reading = 0;
        Connection *slowest = nullptr;
        double slowestRate = 0;
        for (const auto &[key, weak] : connections) {
            if (!key->reading || key->evicted) continue;
            ++reading;
            const std::int64_t taken = now - key->bodySince;
            // Besides sparing new readers, this keeps the divisor below above zero.
            if (taken <= grace) continue;
            // Bytes per tick, used only for comparison: 10,000 bytes in 2 s is slower than 90,000
            // in 3 s, so the first would be closed.
            const double rate = static_cast<double>(key->bodyBytes) / static_cast<double>(taken);
            if (!slowest || rate < slowestRate) {
                slowest = key;
                slowestRate = rate;
            }
        }
        if (reading >= options.maxBodyReads) {
            if (!slowest) {
                connection->evicted = true;
                return false;
            }
            slowest->evicted = true;
            victim = connections[slowest].lock();
        }
        // Time and byte count start afresh for each body, so an earlier one on a kept-alive
        // connection does not distort the rate.
        connection->bodySince = now;
        connection->bodyBytes = 0;
        connection->reading = true;
    }
    if (victim) victim->closeSoon();
    return true;
}

void Network::forget(Connection *connection)
{
    std::lock_guard lock(connectionsMutex);
    connections.erase(connection);
}

} // namespace ambrel::service

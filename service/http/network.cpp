#include "http/network.h"

#include "http/connection.h"

#include <boost/asio/strand.hpp>

#include <iostream>

namespace ambrel::service {

void runNetwork(asio::io_context &io)
{
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &error) {
            std::cerr << "ambrel-service: a connection failed: " << error.what() << '\n';
        }
    }
}

void Server::Network::accept()
{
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
        accept();
    });
}

void Server::Network::admit(const std::shared_ptr<Connection> &connection)
{
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(connectionsMutex);
        std::size_t waiting = 0;
        std::size_t fromPeer = 0;
        Connection *oldest = nullptr;     // of all waiting ones
        Connection *oldestPeer = nullptr; // of the waiting ones from the newcomer's address
        // Silent before heard, then older before newer.
        const auto before = [](const Connection *a, const Connection *b) {
            if (!b) return true;
            if (a->heard != b->heard) return !a->heard;
            return a->since < b->since;
        };
        for (const auto &[key, weak] : connections) {
            if (!key->pending || key->evicted) continue;
            ++waiting;
            if (before(key, oldest)) oldest = key;
            if (key->peer == connection->peer) {
                ++fromPeer;
                if (before(key, oldestPeer)) oldestPeer = key;
            }
        }
        Connection *chosen = nullptr;
        if (fromPeer >= options.maxPendingPerPeer)
            chosen = oldestPeer;
        else if (waiting >= options.maxPendingConnections)
            chosen = oldest;
        if (chosen) {
            chosen->evicted = true;
            victim = connections[chosen].lock();
        }
        connections.emplace(connection.get(), connection);
    }
    // Released outside the lock: the last owner's release forgets the connection under it.
    if (victim) victim->closeSoon();
}

bool Server::Network::establish(Connection *connection)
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
        if (established >= options.maxConnections) {
            if (!longestIdle) return false;
            longestIdle->evicted = true;
            victim = connections[longestIdle].lock();
        }
        connection->pending = false;
    }
    if (victim) victim->closeSoon();
    return true;
}

void Server::Network::forget(Connection *connection)
{
    std::lock_guard lock(connectionsMutex);
    connections.erase(connection);
}

} // namespace ambrel::service

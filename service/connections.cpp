/*
 * Walks the process's own descriptor table and shuts down the TCP connections whose ports match.
 * Both public functions go through forEachConnection, which filters by local port and passes over
 * sockets without a peer, so the listening socket is left alone. Descriptors are shut down but not
 * closed: their numbers stay with the code that owns them.
 */
#include "connections.h"

#include <arpa/inet.h>
#include <charconv>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace ambrel::service {

namespace {

std::optional<int> portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return std::nullopt;
}

std::optional<int> localPortOf(int fd)
{
    sockaddr_storage address{};
    // getsockname reads size as the room available and then overwrites it, so it must be set
    // before the call.
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) return std::nullopt;
    return portOf(address);
}

// The listening socket and anything that is not a connected socket have no peer.
std::optional<int> peerPortOf(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) return std::nullopt;
    return portOf(address);
}

std::optional<int> descriptorOf(const std::filesystem::directory_entry &entry)
{
    const std::string name = entry.path().filename().string();
    int fd = -1;
    // The whole name must be a number: "12" gives 12, "12a" stops early and gives none.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return fd;
}

void forEachConnection(int localPort, const std::function<void(int fd, int peerPort)> &visit)
{
    // Given an error_code, a directory that cannot be opened yields an empty range instead of an
    // exception.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::optional<int> fd = descriptorOf(entry);
        // Files, pipes and Unix sockets drop out here, since an empty optional never equals
        // localPort.
        if (!fd || localPortOf(*fd) != localPort) continue;
        if (const std::optional<int> peer = peerPortOf(*fd)) visit(*fd, *peer);
    }
}

} // namespace

bool shutdownConnection(int localPort, int peerPort)
{
    bool found = false;
    forEachConnection(localPort, [&](int fd, int peer) {
        if (peer != peerPort) return;
        found = shutdown(fd, SHUT_RDWR) == 0;
    });
    return found;
}

void shutdownConnections(int localPort)
{
    forEachConnection(localPort, [](int fd, int) { shutdown(fd, SHUT_RDWR); });
}

} // namespace ambrel::service

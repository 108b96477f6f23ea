#pragma once

namespace ambrel::service {

// Test machinery: httplib 0.11 hands its handlers no socket, so the service finds its own accepted
// connections among the process's open descriptors (/proc/self/fd) by their local and peer ports.

// Shuts down the connection that peerPort opened to the server on localPort; false if none is open.
bool shutdownConnection(int localPort, int peerPort);

// Shuts down every connection open to the server on localPort, so stopping need not wait out keep-alive.
void shutdownConnections(int localPort);

} // namespace ambrel::service

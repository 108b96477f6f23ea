// ambrel-service: the local journal service for the demo run.
#include "server.h"

#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

namespace {

using ambrel::service::ServerOptions;

constexpr std::string_view kUsage = "usage: ambrel-service --data DIR [--port N] [--host 127.0.0.1] "
                                    "[--cert PATH] [--key PATH] [--allow-remote]\n";

struct Arguments {
    ServerOptions options;
    bool allowRemote = false;
};

bool isLoopback(const std::string &host)
{
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::optional<int> portOf(const std::string &text)
{
    try {
        std::size_t used = 0;
        const int port = std::stoi(text, &used);
        if (used == text.size() && port >= 0 && port <= 65535) return port;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

Arguments defaults()
{
    Arguments arguments;
    arguments.options.port = 8443;
    arguments.options.certPath = AMBREL_DEFAULT_CERT;
    arguments.options.keyPath = AMBREL_DEFAULT_KEY;
    arguments.options.recordRequests = false;
    return arguments;
}

std::optional<Arguments> parse(int argc, char **argv)
{
    Arguments arguments = defaults();
    std::string dataDir;
    std::string port;
    const std::map<std::string_view, std::string *> valueFlags{{"--data", &dataDir},
                                                               {"--port", &port},
                                                               {"--host", &arguments.options.host},
                                                               {"--cert", &arguments.options.certPath},
                                                               {"--key", &arguments.options.keyPath}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--allow-remote") {
            arguments.allowRemote = true;
            continue;
        }
        const auto target = valueFlags.find(flag);
        if (target == valueFlags.end() || i + 1 >= argc) return std::nullopt;
        *target->second = argv[++i];
    }
    if (dataDir.empty()) return std::nullopt;
    arguments.options.dataDir = dataDir;
    if (!port.empty()) {
        const std::optional<int> number = portOf(port);
        if (!number) return std::nullopt;
        arguments.options.port = *number;
    }
    return arguments;
}

// Blocked before the server starts its threads, so they inherit the mask and sigwait() sees the signal.
sigset_t blockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << kUsage;
        return 2;
    }
    if (!arguments->allowRemote && !isLoopback(arguments->options.host)) {
        std::cerr << "ambrel-service: " << arguments->options.host
                  << " is not a loopback address; pass --allow-remote to serve it anyway\n";
        return 2;
    }
    const sigset_t signals = blockStopSignals();
    try {
        ambrel::service::Server server(arguments->options);
        server.start();
        std::cout << "Ambrel local journal service listening on " << server.baseUrl() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

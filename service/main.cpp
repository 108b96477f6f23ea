// ambrel-service: the local journal service for the demo run.
#include "accounts/accounts.h"
#include "accounts/auth.h"
#include "demo/demo_charts.h"
#include "demo/demo_news.h"
#include "demo/demo_seed.h"
#include "owner/backups.h"
#include "owner/owner_email.h"
#include "owner/smtp_client.h"
#include "server/server.h"
#include "store/secret_box.h"
#include "store/store.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace {

using ambrel::service::ServerOptions;

// Printed whole to stderr for any command whose arguments are refused, so each new flag or command
// has to be added both here and in its parser.
constexpr std::string_view kUsage =
    "usage: ambrel-service --data DIR [--port N] [--host 127.0.0.1] [--cert PATH] [--key PATH] "
    "[--allow-remote]\n"
    "                      [--setup-code CODE]\n"
    "Until the platform owner is set up, the owner setup code comes from --setup-code or\n"
    "AMBREL_SETUP_CODE; without either, a code is made at the first start and printed once.\n"
    "       ambrel-service create-user --data DIR --email E --display-name N [--role owner|member]\n"
    "                                  [--reset-password]\n"
    "The password comes from AMBREL_USER_PASSWORD or, when that is unset, from the terminal.\n"
    "--reset-password replaces an existing user's password and ends their sessions; a missing user is\n"
    "created.\n"
    "       ambrel-service seed-demo --data DIR --email E\n"
    "seed-demo fills an existing user's empty journal with demo accounts and trades; it adds nothing\n"
    "when the user already has accounts. Then it gives the latest trades chart snapshots with pictures,\n"
    "unless the user has snapshots already.\n"
    "       ambrel-service reset-token --data DIR --email E [--site URL] [--send]\n"
    "reset-token prints a single-use password reset link for the user, valid for 15 minutes. With --send\n"
    "it e-mails the link, on the saved journal web address, through the owner's verified recovery e-mail\n"
    "account instead.\n"
    "       ambrel-service restore-backup --archive FILE --recovery-key FILE --data DIR\n"
    "restore-backup restores an encrypted backup archive into an empty data folder, writing nothing there\n"
    "unless the archive's journal passes its checks; what an interrupted restore left is cleared first.\n";

// Exit codes. A command line that is refused gives 2 before any data folder is opened; a step that
// fails later, including reading the password, gives 1.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// allowRemote stays outside ServerOptions because main alone uses it, to decide whether a server
// may be created for the given host.
struct Arguments {
    ServerOptions options;
    bool allowRemote = false;
};

bool isLoopback(const std::string &host)
{
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Accepts a whole decimal number from 0 to 65535, anything else is nullopt. std::stoi throws for
// "abc" and for a number too large for int; both exceptions end in the same nullopt as a failed
// range check.
std::optional<int> portOf(const std::string &text)
{
    try {
        std::size_t used = 0;
        const int port = std::stoi(text, &used);
        // std::stoi stops at the first character that is not a digit: "80a" gives 80 with used = 2
        // while the size is 3, so it is refused instead of being read as port 80.
        if (used == text.size() && port >= 0 && port <= 65535) return port;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// Values for a start with --data alone; parse() overwrites them in place. No flag changes
// recordRequests, so it stays false here.
Arguments defaults()
{
    Arguments arguments;
    arguments.options.port = 8443;
    arguments.options.certPath = AMBREL_DEFAULT_CERT;
    arguments.options.keyPath = AMBREL_DEFAULT_KEY;
    arguments.options.recordRequests = false;
    return arguments;
}

// Reads the flags of the server mode. An unknown flag, a flag without its value, a missing --data
// or a bad port gives nullopt; of a repeated flag, the last value wins.
std::optional<Arguments> parse(int argc, char **argv)
{
    Arguments arguments = defaults();
    std::string dataDir;
    std::string port;
    std::string setupCode;
    // Each flag maps to the string it fills. Host and the two paths point straight into arguments,
    // so it must stay in place while the loop runs; the other three go through locals because they
    // are checked or converted afterwards.
    const std::map<std::string_view, std::string *> valueFlags{{"--data", &dataDir},
                                                               {"--port", &port},
                                                               {"--setup-code", &setupCode},
                                                               {"--host", &arguments.options.host},
                                                               {"--cert", &arguments.options.certPath},
                                                               {"--key", &arguments.options.keyPath}};
    // Starts at 1 because the server mode has no command word; the command parsers start at 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--allow-remote") {
            arguments.allowRemote = true;
            continue;
        }
        const auto target = valueFlags.find(flag);
        // The i + 1 check keeps argv[++i] below in range: a closing "--port" with nothing after it
        // is refused. The next argument is taken as the value even if it looks like a flag.
        if (target == valueFlags.end() || i + 1 >= argc) return std::nullopt;
        *target->second = argv[++i];
    }
    if (dataDir.empty()) return std::nullopt;
    arguments.options.dataDir = dataDir;
    // --setup-code wins over the environment. An empty variable counts as unset, because
    // options.setupCode is filled just when the text is not empty.
    if (setupCode.empty()) {
        if (const char *fromEnvironment = std::getenv("AMBREL_SETUP_CODE")) setupCode = fromEnvironment;
    }
    if (!setupCode.empty()) arguments.options.setupCode = setupCode;
    // An empty --port value keeps the default; "0" is a valid number and passes through as given.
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
    // The set is uninitialised until it is emptied, so this must come before the signals are
    // added. main() hands the same set to sigwait(), which must wait for exactly the signals
    // blocked here.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

struct NewUser {
    std::string dataDir;
    std::string email;
    std::string displayName;
    std::string role = "member";
    bool resetPassword = false;
};

// Reads the create-user flags. The display name is required even with --reset-password, since a
// missing user is then created and needs one.
std::optional<NewUser> parseNewUser(int argc, char **argv)
{
    NewUser user;
    const std::map<std::string_view, std::string *> valueFlags{{"--data", &user.dataDir},
                                                               {"--email", &user.email},
                                                               {"--display-name", &user.displayName},
                                                               {"--role", &user.role}};
    for (int i = 2; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--reset-password") {
            user.resetPassword = true;
            continue;
        }
        const auto target = valueFlags.find(flag);
        if (target == valueFlags.end() || i + 1 >= argc) return std::nullopt;
        *target->second = argv[++i];
    }
    if (user.dataDir.empty() || user.email.empty() || user.displayName.empty()) return std::nullopt;
    // The same two roles the users table allows in its CHECK; testing them here refuses a wrong
    // role before a password is asked for. Extending the roles means changing both places.
    if (user.role != "owner" && user.role != "member") return std::nullopt;
    return user;
}

// Reads one line with echo off. The prompt goes to stderr, which keeps stdout for results; nullopt
// means stdin is not a terminal, its settings could not be changed, or the input ended.
std::optional<std::string> readHidden(const char *prompt)
{
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    termios quiet = saved;
    // Clears ECHO alone, so the terminal still edits by line and backspace works.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::cerr << prompt << std::flush;
    // TCSAFLUSH drops input that arrived but was not yet read, so keys typed before the prompt do
    // not become part of the password.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // Restored before the result is looked at, so a failed read also leaves the terminal echoing.
    // The user's Enter was not echoed either, hence the line break that follows.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
    if (!read) return std::nullopt;
    return line;
}

// Never a built-in value: the environment, or typed twice at the terminal.
std::optional<std::string> newPassword()
{
    // A variable that is set wins even when it is empty; the terminal is asked just when it is
    // absent.
    if (const char *fromEnvironment = std::getenv("AMBREL_USER_PASSWORD"))
        return std::string(fromEnvironment);
    // Input from a pipe or file is refused here with a hint, as readHidden() would fail on it
    // without a message.
    if (!isatty(STDIN_FILENO)) {
        std::cerr << "ambrel-service: set AMBREL_USER_PASSWORD or run this in a terminal\n";
        return std::nullopt;
    }
    const std::optional<std::string> first = readHidden("Password: ");
    if (!first) return std::nullopt;
    const std::optional<std::string> second = readHidden("Repeat the password: ");
    // Compares the optionals themselves: if the second read fails, nullopt differs from the first
    // value, so that case ends here too.
    if (second != first) {
        std::cerr << "ambrel-service: the passwords differ\n";
        return std::nullopt;
    }
    return first;
}

// The password is settled before the store is opened, so a mistyped or missing one leaves the data
// folder untouched.
int createUser(int argc, char **argv)
{
    const std::optional<NewUser> user = parseNewUser(argc, argv);
    if (!user) {
        std::cerr << kUsage;
        return kUsageError;
    }
    const std::optional<std::string> password = newPassword();
    if (!password) return kFailed;
    try {
        ambrel::service::Store store(user->dataDir);
        // Replaces a password just when the flag is given and the user exists; the display name
        // and role from the command line are then unused. With the flag but no such user, control
        // falls to registration.
        if (user->resetPassword && ambrel::service::findUser(store, user->email)) {
            const auto changed = ambrel::service::resetPassword(store, user->email, *password);
            std::cout << "Password replaced for " << changed.email << "; their sessions have ended.\n";
        } else {
            const auto created =
                ambrel::service::registerUser(store, user->email, user->displayName, user->role, *password);
            std::cout << "Created " << created.role << ' ' << created.email << " (" << created.id << ").\n";
        }
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: " << error.what() << '\n';
        return kFailed;
    }
    return kOk;
}

// Fills the journal of a user who must already exist. News and charts are still attempted when the
// journal was left as it is, so a second run can report them without new trades.
int seedDemo(int argc, char **argv)
{
    std::string dataDir;
    std::string email;
    const std::map<std::string_view, std::string *> valueFlags{{"--data", &dataDir}, {"--email", &email}};
    for (int i = 2; i < argc; ++i) {
        const auto target = valueFlags.find(argv[i]);
        if (target == valueFlags.end() || i + 1 >= argc) {
            std::cerr << kUsage;
            return kUsageError;
        }
        *target->second = argv[++i];
    }
    if (dataDir.empty() || email.empty()) {
        std::cerr << kUsage;
        return kUsageError;
    }
    try {
        ambrel::service::Store store(dataDir);
        const auto user = ambrel::service::findUser(store, email);
        if (!user) {
            std::cerr << "ambrel-service: there is no user " << email << '\n';
            return kFailed;
        }
        const auto seeded = ambrel::service::seedDemoJournal(store, user->id);
        if (seeded.created)
            std::cout << "Demo journal for " << user->email << ": " << seeded.trades << " closed trades, "
                      << seeded.openPositions << " open positions.\n";
        else
            std::cout << user->email << " already has accounts; the demo journal was left as it is.\n";
        const int headlines = ambrel::service::seedDemoNews(store);
        std::cout << "Demo news feed: " << headlines << " headlines.\n";
        // Runs after seedDemoJournal() because snapshots belong to trades and positions, which
        // have to be there first.
        const auto charts = ambrel::service::seedDemoCharts(store, user->id);
        if (charts.trades > 0)
            std::cout << "Chart snapshots for " << charts.trades << " trades and " << charts.positions
                      << " open position, " << charts.pictures << " with pictures.\n";
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: " << error.what() << '\n';
        return kFailed;
    }
    return kOk;
}

// Mails the link in place of printing it. Exceptions are left to the catch in resetToken(), its
// caller, which turns them into exit code 1.
int sendResetLink(const std::string &dataDir, const std::string &email)
{
    ambrel::service::Store store(dataDir);
    const ambrel::service::SecretBox box(ambrel::service::SecretBox::keyFileFor(dataDir));
    const auto account = ambrel::service::verifiedMailAccount(store, box);
    if (!account) {
        std::cerr
            << "ambrel-service: the recovery e-mail account is not set up and verified; check it in the "
               "owner's email settings first\n";
        return kFailed;
    }
    const auto user = ambrel::service::findUser(store, email);
    if (!user) {
        std::cerr << "ambrel-service: there is no user " << email << '\n';
        return kFailed;
    }
    // Created after both the mail account and the user are found, so neither of those refusals
    // leaves an unused token behind.
    const std::string token = ambrel::service::createResetToken(store, user->email);
    // The token follows '#', and browsers do not send that part of an address to the server, which
    // keeps it out of request logs. The web address is the saved one; --site has no effect with
    // --send.
    const std::string link = account->second.appOrigin + "/reset-password#token=" + token;
    ambrel::service::sendSmtpMessage(
        account->first, account->second.fromEmail, user->email, "Reset your Ambrel password",
        "Someone asked to reset the password of your Ambrel journal.\n\nOpen this link within 15 minutes to "
        "choose a new password, or paste it into the app's reset-password screen:\n\n" +
            link + "\n\nIf you did not ask for this, ignore this e-mail; your password stays as it is.\n");
    std::cout << "A reset link was e-mailed to " << user->email << ".\n";
    return kOk;
}

// Makes a reset link for one user and either prints it or, with --send, hands over to
// sendResetLink().
int resetToken(int argc, char **argv)
{
    std::string dataDir;
    std::string email;
    std::string site = AMBREL_DEFAULT_SITE;
    bool send = false;
    const std::map<std::string_view, std::string *> valueFlags{
        {"--data", &dataDir}, {"--email", &email}, {"--site", &site}};
    for (int i = 2; i < argc; ++i) {
        // Takes no value, so it is handled before the table lookup, which would refuse it as
        // unknown.
        if (std::string_view(argv[i]) == "--send") {
            send = true;
            continue;
        }
        const auto target = valueFlags.find(argv[i]);
        if (target == valueFlags.end() || i + 1 >= argc) {
            std::cerr << kUsage;
            return kUsageError;
        }
        *target->second = argv[++i];
    }
    if (dataDir.empty() || email.empty() || site.empty()) {
        std::cerr << kUsage;
        return kUsageError;
    }
    // The path added below begins with a slash, so a site ending in "//" would otherwise give
    // "///reset-password".
    while (site.ends_with('/'))
        site.pop_back();
    try {
        // Called inside the try so that its exceptions are reported here, and before this function
        // opens a store of its own.
        if (send) return sendResetLink(dataDir, email);
        ambrel::service::Store store(dataDir);
        const std::string token = ambrel::service::createResetToken(store, email);
        std::cout << site << "/reset-password#token=" << token << '\n';
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: " << error.what() << '\n';
        return kFailed;
    }
    return kOk;
}

// Opens no Store on the target folder before the restore, which expects that folder to be empty.
int restoreBackup(int argc, char **argv)
{
    std::string archive;
    std::string recoveryKey;
    std::string dataDir;
    const std::map<std::string_view, std::string *> valueFlags{
        {"--archive", &archive}, {"--recovery-key", &recoveryKey}, {"--data", &dataDir}};
    for (int i = 2; i < argc; ++i) {
        const auto target = valueFlags.find(argv[i]);
        if (target == valueFlags.end() || i + 1 >= argc) {
            std::cerr << kUsage;
            return kUsageError;
        }
        *target->second = argv[++i];
    }
    if (archive.empty() || recoveryKey.empty() || dataDir.empty()) {
        std::cerr << kUsage;
        return kUsageError;
    }
    try {
        // The qualified name calls the library function; unqualified, it would name this one. The
        // arguments are three strings, so a swapped order would still compile.
        const auto restored = ambrel::service::restoreBackup(archive, recoveryKey, dataDir);
        std::cout << "Restored " << restored.rowCount << " rows into " << restored.database.string() << ".\n";
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: " << error.what() << '\n';
        return kFailed;
    }
    return kOk;
}

} // namespace

// A command word counts only as the first argument. Anything else is read as server flags, so a
// misspelt "create-usr" is an unknown flag and ends with the usage text and code 2.
int main(int argc, char **argv)
{
    // argc is tested first because argv[1] is null when there are no arguments, and a string_view
    // must not be built from null.
    if (argc > 1 && std::string_view(argv[1]) == "create-user") return createUser(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "seed-demo") return seedDemo(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "reset-token") return resetToken(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "restore-backup") return restoreBackup(argc, argv);
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << kUsage;
        return kUsageError;
    }
    // Checked before a Server exists, so a refused host never gets as far as listening.
    if (!arguments->allowRemote && !isLoopback(arguments->options.host)) {
        std::cerr << "ambrel-service: " << arguments->options.host
                  << " is not a loopback address; pass --allow-remote to serve it anyway\n";
        return kUsageError;
    }
    const sigset_t signals = blockStopSignals();
    try {
        ambrel::service::Server server(arguments->options);
        server.start();
        // std::endl flushes, so a program reading this output through a pipe sees the address at
        // once, although the process now waits for a long time.
        std::cout << "Ambrel local journal service listening on " << server.baseUrl() << std::endl;
        if (const std::optional<std::string> code = server.takeNewSetupCode())
            std::cout << "Owner setup code (shown only this once): " << *code << std::endl;
        int received = 0;
        // Holds the main thread until SIGINT or SIGTERM arrives. As the signal is blocked and
        // taken here, it does not kill the process, and stop() runs as ordinary code instead of
        // inside a signal handler. Which signal came makes no difference; both end with code 0.
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception &error) {
        std::cerr << "ambrel-service: " << error.what() << '\n';
        return kFailed;
    }
    return kOk;
}

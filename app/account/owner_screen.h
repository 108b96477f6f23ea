#pragma once

#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class ControllerSession;
class JournalController;

// The owner's workspace: every user of the service, the export of all users' trading data to a file,
// and the way to the owner's other panels. The service answers its requests only for the owner; any
// refusal shows as the error notice.
class OwnerState : public FeatureState {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Owner workspace");
    static inline const QString kNotice = QStringLiteral(
        "View and export trading data across all users. Owner views and exports are logged. Other users’ "
        "journals are read-only here.");
    static inline const QString kExportExcludes = QStringLiteral(
        "Trading-data exports exclude passwords, password hashes, sessions, broker keys and email "
        "credentials. Full encrypted database backups are managed separately.");
    static inline const QString kSelectHint =
        QStringLiteral("Select a user to inspect their journal, performance and portfolio.");
    static inline const QString kSaved =
        QStringLiteral("All-user trading data saved to your selected file. Keep it private.");

    explicit OwnerState(JournalController &controller, QWidget *parent = nullptr);

    const std::vector<boost::json::object> &users() const { return users_; }
    // The local time the export's file name is taken from; the system clock unless a test sets one.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    QCoro::Task<> load();
    // Asks where to save first; writes only while this screen shows and someone is signed in.
    QCoro::Task<> exportAll();

    // "Ambrel-data-2025-03-07.json" for that local date.
    static QString exportFileName(const QDate &localDate);
    // Writes the bytes to a temporary file beside `path` and renames it over `path`, so a failure
    // leaves whatever was there untouched. False when any step failed.
    static bool writeReplacing(const QString &path, const QByteArray &bytes);

protected:
    void refreshView() override;

private:
    void build();
    void showUsers();

    JournalController &controller_;
    std::vector<boost::json::object> users_;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };
    QPushButton *export_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *grid_ = nullptr;
};

class OwnerScreen : public QWidget {
    Q_OBJECT
public:
    explicit OwnerScreen(JournalController &controller, QWidget *parent = nullptr);

    OwnerState &state() const { return *state_; }

private:
    OwnerState *state_;
};

// Whether the signed-in user is the platform owner (the account menus show the owner entry then).
bool signedInAsOwner(const ControllerSession &session);

// Opens the owner workspace in a workspace panel over `context`'s window (or as a further page of the
// panel `context` is in); completes when it closes.
QCoro::Task<> openOwnerWorkspace(QWidget *context, JournalController &controller);

} // namespace ambrel

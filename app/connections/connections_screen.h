#pragma once

#include "core/connection_requests.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class AuthField;
class CheckRow;
class ExpansionTile;
class IconView;
class JournalController;
class Notice;

// How the creator shows the exchange key screen.
struct ConnectionsOptions {
    bool startWithKeyForm = false;
    // Only the key-file form, as the setup guide's key step.
    bool compact = false;
    // Only the connections whose account_id, as text, is this one.
    std::optional<QString> accountId;
    // Run after a key was connected, the list reloaded and the journal refreshed.
    std::function<void()> onConnected;
};

// The state of the exchange key screen: the service's connection rows, the key form's three inputs
// (owned here, never rebuilt) and its checkbox, and the actions on a connection. The private key lives
// only in its input and in the one request that sends it.
class ConnectionsState : public FeatureState {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxKeyFileBytes = 20000;
    static inline const QString kDefaultLabel = QStringLiteral("Coinbase spot");
    static inline const QString kManualKeySection = QStringLiteral("coinbase-manual-key");

    ConnectionsState(JournalController &controller, ConnectionsOptions options, QWidget *parent = nullptr);

    const std::vector<boost::json::object> &connections() const { return connections_; }
    // The rows of the account the screen was made for, in the service's order.
    std::vector<boost::json::object> shownConnections() const;
    const ConnectionsOptions &options() const { return options_; }
    bool showForm() const { return showForm_; }
    bool autoEnabled() const { return autoEnabled_; }
    const QString &keyFileName() const { return keyFileName_; }
    QLineEdit *labelInput() const;
    QLineEdit *keyNameInput() const;
    QLineEdit *privateKeyInput() const;

    QCoro::Task<> load();
    // GET /connections; its failure reaches the caller.
    QCoro::Task<> reload();
    QCoro::Task<> connect();
    QCoro::Task<> chooseKey();
    // One change to the connection, asked for first when `confirm`; then the list and the journal reload.
    QCoro::Task<> action(boost::json::object connection, ConnectionAction change, bool confirm = false);
    QCoro::Task<> showHistory(boost::json::object connection, QString kind);
    // The header's "Connect Coinbase" / "Close key form"; closing empties the two key inputs.
    void toggleForm();

protected:
    void refreshView() override;
    void showEvent(QShowEvent *event) override;

private:
    void buildFull(QVBoxLayout *layout);
    void buildCompact(QVBoxLayout *layout);
    void buildInputs();
    QWidget *buildHeader();
    QWidget *buildForm();
    void rebuildCards();
    void showNotices();
    void clearKeyInputs();
    void refreshCompact(bool locked);
    void refreshFull(bool locked);
    void noteTypingFocus();
    void restoreTypingFocus();
    QCoro::Task<> connectSteps();
    QCoro::Task<> chooseSteps();
    QCoro::Task<> actionSteps();

    JournalController &controller_;
    ConnectionsOptions options_;
    std::vector<boost::json::object> connections_;
    bool showForm_ = false;
    bool autoEnabled_ = true;
    QString keyFileName_;
    QString pendingId_;
    std::optional<ConnectionAction> pendingAction_;

    AuthField *labelField_ = nullptr;
    AuthField *keyNameField_ = nullptr;
    AuthField *privateKeyField_ = nullptr;

    QVBoxLayout *notices_ = nullptr;
    // Full face.
    QList<QPushButton *> headerButtons_; // disabled while busy
    QPushButton *formToggle_ = nullptr;
    QWidget *form_ = nullptr;
    QList<QWidget *> formControls_;
    CheckRow *autoSync_ = nullptr;
    Notice *empty_ = nullptr;
    QVBoxLayout *cards_ = nullptr;
    // Compact face.
    QPushButton *fileButton_ = nullptr;
    ExpansionTile *manual_ = nullptr;
    QPushButton *compactConnect_ = nullptr;
    QWidget *compactCircle_ = nullptr; // the button's progress circle while busy
    bool manualRestored_ = false;
    QPointer<QLineEdit> typing_;
    QPointer<QWidget> displaced_; // where the focus went when the inputs were disabled
};

// The exchange key screen: the full face (header, key form, one card per connection) or the compact
// key-file form.
class ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    ConnectionsScreen(JournalController &controller, ConnectionsOptions options = {},
                      QWidget *parent = nullptr);

    ConnectionsState &state() const { return *state_; }

private:
    ConnectionsState *state_;
};

} // namespace ambrel

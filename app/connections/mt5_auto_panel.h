#pragma once

#include "core/controller.h"
#include "core/mt5_runner.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class ExpansionTile;
class JournalController;
class Mt5AutoState;
class Mt5BridgeCard;
class NoticeSlot;
class StyledText;

// The account a terminal reports as signed in: at least "login", "server", "trade_mode" (2 is a real
// account) and "currency", plus whatever else the terminal reports.
using TerminalAccount = boost::json::object;

// The panel's fixed durations, shortened by tests.
struct Mt5AutoTiming {
    std::chrono::milliseconds reload{30000};
};

// The automatic sync panel of one terminal family (MT5 or MT4): the connections the service keeps
// for the user, one card each, with their actions, and above them the block through which a
// terminal account is connected. With `accountId` only that journal account's connections show.
class Mt5AutoPanel : public QWidget {
    Q_OBJECT
public:
    Mt5AutoPanel(JournalController &controller, bool inGuide, bool usesMt4,
                 std::optional<QString> accountId = std::nullopt,
                 std::function<void(TerminalAccount)> onConnected = {},
                 Mt5AutoTiming timing = Mt5AutoTiming(), QWidget *parent = nullptr);

    JournalController &controller() const { return *controller_; }
    bool hasController() const { return controller_ != nullptr; }
    bool inGuide() const { return inGuide_; }
    bool usesMt4() const { return usesMt4_; }
    const std::optional<QString> &accountId() const { return accountId_; }
    const std::function<void(TerminalAccount)> &onConnected() const { return onConnected_; }
    const Mt5AutoTiming &timing() const { return timing_; }
    Mt5AutoState *state() const { return state_; }

private:
    QPointer<JournalController> controller_;
    bool inGuide_;
    bool usesMt4_;
    std::optional<QString> accountId_;
    std::function<void(TerminalAccount)> onConnected_;
    Mt5AutoTiming timing_;
    Mt5AutoState *state_ = nullptr;
};

// The sync panel's state: the rows last loaded, the 30-second reload and the actions, one at a time.
class Mt5AutoState : public FeatureState {
    Q_OBJECT
public:
    explicit Mt5AutoState(Mt5AutoPanel &panel);

    // "MT5" or "MT4".
    QString label() const;
    // Which terminal's bridges the panel shows.
    TerminalFamily family() const;
    Mt5Runner &reader() const;
    const QString &terminalPath() const { return terminalPath_; }

    const std::vector<BridgeRow> &bridgeRows() const { return rows_; }
    bool loading() const { return loading_; }
    // The rows to show: one per journal account (or per unlinked connection), the best ranked one,
    // at the place where the account was first met.
    std::vector<BridgeRow> visibleBridges() const;
    // 2 for a usable connection, plus 1 when this computer holds its profile.
    int bridgeRank(const BridgeRow &row) const;
    // The loaded rows equal the shown ones, position by position.
    bool sameBridgeRows(const std::vector<BridgeRow> &rows) const;

    // Reloads the rows; skipped while a load runs, and while an action runs unless forced.
    QCoro::Task<> load(bool force = false);
    // "pause", "resume", "rescan" or "disconnect" on one connection, then the reload and the journal's.
    QCoro::Task<> control(BridgeRow row, QString action);
    QCoro::Task<> syncNow(BridgeRow row);
    // Creates the service's connection for the detected account and saves its profile here.
    QCoro::Task<> connectMt5();

    // Where terminal detection hands over the signed-in account it found. This build reads no
    // terminal, so only tests call it.
    void setDetectedAccount(std::optional<TerminalAccount> account);
    const std::optional<TerminalAccount> &detectedAccount() const { return detected_; }
    QLineEdit *timeZoneField() const { return timeZone_; }

protected:
    void refreshView() override;

private:
    QCoro::Task<> controlSteps(BridgeRow row, QString action);
    QCoro::Task<> connectSteps();
    void onReloadTimer();
    void buildViews();
    void buildConnectBlock(QVBoxLayout *column);
    void fillCards();
    QString detectedText() const;

    Mt5AutoPanel &panel_;
    std::vector<BridgeRow> rows_;
    bool loading_ = false;
    QTimer reloadTimer_;
    QString terminalPath_;
    std::optional<TerminalAccount> detected_;

    QLineEdit *timeZone_ = nullptr;
    QWidget *detectedBlock_ = nullptr;
    NoticeSlot *detectedNotice_ = nullptr;
    QWidget *timeZoneBlock_ = nullptr;
    QPushButton *start_ = nullptr;
    QWidget *guidePicture_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *cardColumn_ = nullptr;
    std::map<QString, QPointer<Mt5BridgeCard>> cards_;
};

} // namespace ambrel

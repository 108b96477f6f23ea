#pragma once

#include "analysis/watch_quote_line.h"
#include "analysis/watchlist_file.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ambrel {

class ControllerSession;
class JournalApi;
class JournalData;
class Mt5Runner;
class StyledText;

// The market watch card's state: the symbols shown, their loading from and
// saving to the user's device folder, and the editor dialog.
class MarketWatchState : public QObject {
    Q_OBJECT
public:
    MarketWatchState(const JournalApi &api, const ControllerSession &session, QObject *parent = nullptr);

    const QStringList &symbols() const { return symbols_; }
    // The user's device-notes folder; throws as DeviceNotes::directory does.
    QCoro::Task<QString> directory() const;
    // Reads the file; every failure is silent and keeps the current symbols.
    QCoro::Task<> load();
    // Writes the list to the file; throws what the failing step threw.
    QCoro::Task<> save(QStringList symbols);
    static QStringList parse(const QString &text) { return watchlist::parse(text); }
    // Opens the editor over `context`'s window; completes when it closes.
    QCoro::Task<> manage(QWidget *context);

    // The save the editor runs: writes for the given folder owner even when this
    // card is gone by then, and shows the list when it is still here.
    static QCoro::Task<> saveFor(QPointer<MarketWatchState> state, QString baseAddress, QString userId,
                                 QStringList symbols);

Q_SIGNALS:
    void changed();

private:
    void apply(QStringList symbols);

    const JournalApi &api_;
    const ControllerSession &session_;
    QStringList symbols_;
};

// The Overview's market watch card: the watchlist with the last broker quote
// and daily change of each symbol from the selected MT5 account's latest
// sample, the feed badge, and "Manage watchlist →".
class MarketWatch : public QWidget {
    Q_OBJECT
public:
    MarketWatch(const JournalApi &api, const ControllerSession &session, const JournalData &data,
                const Mt5Runner &mt5, QWidget *parent = nullptr);

    MarketWatchState &state() const { return *state_; }
    bool feedOn() const { return feedOn_; }
    QString statusText() const;
    QString feedText() const { return feedOn_ ? QStringLiteral("MT5 feed") : QStringLiteral("No feed"); }
    QWidget *feedBadge() const { return badge_; }
    QScrollArea *list() const { return list_; }
    QPushButton *manageButton() const { return manage_; }
    // The symbol lines (a failed line is the section error in its place).
    QList<QWidget *> lines() const { return lines_; }

    // Reads the quotes again and shows what changed.
    void refreshView();

private:
    struct Shown {
        QStringList symbols;
        std::vector<std::optional<boost::json::object>> quotes;
        bool operator==(const Shown &) const = default;
    };
    void rebuildLines(const Shown &shown);

    const JournalData &data_;
    const Mt5Runner &mt5_;
    MarketWatchState *state_;
    bool feedOn_ = false;
    std::optional<QDateTime> sampledAt_;
    std::optional<Shown> shown_;
    QWidget *badge_ = nullptr;
    QScrollArea *list_ = nullptr;
    QVBoxLayout *linesLayout_ = nullptr;
    QList<QWidget *> lines_;
    StyledText *status_ = nullptr;
    QPushButton *manage_ = nullptr;
};

} // namespace ambrel

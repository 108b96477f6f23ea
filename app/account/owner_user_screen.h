#pragma once

#include "core/json.h"
#include "core/record.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DataGrid;
class ExpansionTile;
class JournalController;
class PdfPills;

// The owner's read-only view of one user: the closed trades, open positions and data issues of one
// environment, chosen on this page alone (paper at first) and filtered here, so a switch sends no
// request; with links to the user's holdings and to each trade's review.
class OwnerUserState : public FeatureState {
    Q_OBJECT
public:
    OwnerUserState(JournalController &controller, boost::json::object user, QWidget *parent = nullptr);
    // The reply goes on a worker: a whole journal takes a tenth of a second or more to free.
    ~OwnerUserState() override;

    const QString &environment() const { return environment_; }
    void setEnvironment(const QString &environment);
    const RecordDocument &reply() const { return reply_; }

    // Trades shown at first and added by each "Show more trades": a grid sizes every row it holds, so
    // a journal of 100,000 trades is shown a page at a time.
    static constexpr std::size_t kTradeStep = 100;

    // The positions in the reply's trades of those shown for each environment (paper, live), as
    // ownerRecordsOf chooses them: found once per reply, on a worker, so a switch or "Show more trades"
    // copies only the rows it shows.
    using TradeRows = std::vector<std::vector<std::size_t>>;
    static TradeRows tradeRowsOf(const RecordDocument &reply);
    std::size_t tradeLimit() const { return tradeLimit_; }
    void showMoreTrades();

    QCoro::Task<> load();

protected:
    void refreshView() override;

private:
    void build();
    void showReply();

    JournalController &controller_;
    boost::json::object user_;
    RecordDocument reply_;
    TradeRows tradeRows_;
    QString environment_ = QStringLiteral("paper");
    std::size_t tradeLimit_ = kTradeStep;
    QPushButton *refresh_ = nullptr;
    PdfPills *switch_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *trades_ = nullptr;
    DataGrid *tradesGrid_ = nullptr;
    QPushButton *moreTrades_ = nullptr;
    ExpansionTile *positionsTile_ = nullptr;
    QVBoxLayout *positions_ = nullptr;
    DataGrid *positionsGrid_ = nullptr;
    QVBoxLayout *issues_ = nullptr;
};

class OwnerUserScreen : public QWidget {
    Q_OBJECT
public:
    OwnerUserScreen(JournalController &controller, boost::json::object user, QWidget *parent = nullptr);

    OwnerUserState &state() const { return *state_; }

private:
    OwnerUserState *state_;
};

} // namespace ambrel

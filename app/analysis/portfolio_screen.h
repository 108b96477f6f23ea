#pragma once

#include "core/json.h"
#include "ui/data_grid.h"
#include "ui/features.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace ambrel {

class DataGrid;
class JournalController;
class SectionLoadError;

// The holdings of the connected exchange wallet with their FIFO purchase costs, and the sales,
// conversions and transfer debits the matching used, all as the service computed them. With a user
// id it is the owner's read-only view of that user's holdings.
class PortfolioState : public FeatureState {
    Q_OBJECT
public:
    static constexpr int kDisposalStep = 20;

    PortfolioState(JournalController &controller, std::optional<QString> userId, QWidget *parent = nullptr);

    const JsonDocument &portfolio() const { return portfolio_; }
    bool showZero() const { return showZero_; }
    int disposalLimit() const { return disposalLimit_; }
    void setShowZero(bool show);
    void showMoreDisposals();

    QCoro::Task<> load();

    // Whether the holding is listed while zero balances are hidden.
    static bool listedWithoutZero(const boost::json::object &holding);

protected:
    void refreshView() override;

private:
    void build();
    void showPortfolio();
    void showHoldings();
    void showDisposals();
    bool shapeIsShown() const;
    void showGrid(QVBoxLayout *slot, DataGrid *&grid, std::vector<boost::json::object> rows,
                  const GridColumns &columns);

    JournalController &controller_;
    std::optional<QString> userId_;
    JsonDocument portfolio_;
    bool showZero_ = false;
    int disposalLimit_ = kDisposalStep;

    QWidget *content_ = nullptr;
    SectionLoadError *loadError_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    QVBoxLayout *summary_ = nullptr;
    QWidget *holdingsPanel_ = nullptr;
    QCheckBox *showZeroBox_ = nullptr;
    QVBoxLayout *holdings_ = nullptr;
    QWidget *activityPanel_ = nullptr;
    QVBoxLayout *disposals_ = nullptr;
    QVBoxLayout *conversions_ = nullptr;
    QVBoxLayout *transfers_ = nullptr;
    QVBoxLayout *issues_ = nullptr;
    DataGrid *disposalsGrid_ = nullptr;
    DataGrid *conversionsGrid_ = nullptr;
    DataGrid *transfersGrid_ = nullptr;
};

// The portfolio screen; its caller gives the title of the page or panel that holds it.
class PortfolioScreen : public QWidget {
    Q_OBJECT
public:
    explicit PortfolioScreen(JournalController &controller, std::optional<QString> userId = std::nullopt,
                             QWidget *parent = nullptr);

    PortfolioState &state() const { return *state_; }

private:
    PortfolioState *state_;
};

} // namespace ambrel

#pragma once

#include "connections/mt5_auto_panel.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QVariantAnimation;
class QVBoxLayout;

namespace ambrel {

class BrokerTile;
class JournalController;

// One trade source of the setup picker, in picker order.
struct BrokerSource {
    QString id;
    QString name;
    QString subtitle;
    bool available;
};

// The fixed list of sources the picker offers; only Coinbase and MT5 can be set up.
const std::array<BrokerSource, 6> &brokerSources();

// The picker's tiles: 3 columns from 660 wide, else 2, 12 apart both ways, all of one width.
class BrokerTileGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 12;
    static constexpr int kThreeColumnsFrom = 660;

    explicit BrokerTileGrid(QWidget *parent = nullptr);

    void addTile(BrokerTile *tile);
    static int columnsFor(int width);
    static int tileWidthFor(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    int tileHeight() const;

    QList<BrokerTile *> tiles_;
};

// The wizard's state: the chosen source (none while the picker shows), the guide step and the
// environment the journal opens in when the wizard finishes. Nothing of it is stored.
class BrokerSetupState : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPickerWidth = 920;
    static constexpr int kGuideWidth = 740;
    static constexpr int kResizeMs = 220;

    // A change given to updateStep; fields left empty keep their value.
    struct Change {
        std::optional<std::optional<QString>> source;
        std::optional<int> step;
        std::optional<QString> targetEnvironment;
    };

    BrokerSetupState(JournalController &controller, std::function<void()> onFinish,
                     QWidget *parent = nullptr);

    const std::optional<QString> &source() const { return source_; }
    int step() const { return step_; }
    const QString &targetEnvironment() const { return targetEnvironment_; }
    // The done step of the chosen guide: 3 for Coinbase, 2 for MetaTrader.
    int doneStep() const;
    bool onDoneStep() const { return source_ && step_ == doneStep(); }
    // The page shown now: the picker or the guide step built last.
    QWidget *page() const { return page_; }

    // Opens the guide of an available source at its first step.
    void choose(const QString &id);
    // The dialog for a source that cannot be set up yet; completes when it closes.
    QCoro::Task<> comingSoon(QString name);
    // Every move between pages and steps: applies the change, rebuilds, then scrolls the
    // enclosing scroll view to its top.
    void updateStep(Change change);
    // The guide's header button: to the picker from the first and the done step, else one back.
    void back();
    // The trade-file path: the TradingView CSV (paper first) or the MT5 report in a panel, then
    // finishing when the journal now has a source and the wizard has a finish callback.
    QCoro::Task<> importHistory(bool mt5Report);
    // Selects the target environment and hands control back.
    QCoro::Task<> finish();
    // Puts the service's outgoing IP address on the clipboard and says so.
    void copyServerIp();

    // What the embedded key screen and sync panel call once they connected something.
    void coinbaseConnected();
    void terminalConnected(const TerminalAccount &account);

private:
    void rebuild();
    QWidget *picker();
    QWidget *guide();
    QWidget *guideHeader(const QString &terminalName);
    QWidget *progress(const QStringList &labels);
    QWidget *stepBody();
    void scrollToTop();
    void animateFrom(QSize previous);

    JournalController &controller_;
    std::function<void()> onFinish_;
    std::optional<QString> source_;
    int step_ = 0;
    QString targetEnvironment_ = QStringLiteral("live");
    QVBoxLayout *column_;
    QPointer<QWidget> page_;
    QVariantAnimation *resize_;
};

// The broker setup wizard: the source picker, the Coinbase and MetaTrader guides and the
// trade-file imports, ending in the journal environment that fits what was connected. Without a
// finish callback, finishing closes the panel that shows it.
class BrokerSetupScreen : public QWidget {
    Q_OBJECT
public:
    explicit BrokerSetupScreen(JournalController &controller, std::function<void()> onFinish = {},
                               QWidget *parent = nullptr);

    BrokerSetupState &state() const { return *state_; }

private:
    BrokerSetupState *state_;
};

// The wizard as the first run shows it: in a scroll view with 24-pixel margins over the window.
QWidget *firstRunBrokerSetup(JournalController &controller, std::function<void()> onFinish);

// Opens the wizard, without a finish callback, in a workspace panel titled `title` ("Broker setup
// guide", "Connect your broker"); completes when the panel closes.
QCoro::Task<> openBrokerSetupPanel(QWidget *context, JournalController *controller, QString title);

} // namespace ambrel

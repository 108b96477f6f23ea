#pragma once

#include "ui/navigation.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;

namespace ambrel {

class BrokerStatusMenu;
class IconView;
class JournalApi;
class JournalController;

// The status bar's fixed durations and its clock, replaced by tests.
struct StatusBarTiming {
    std::chrono::milliseconds clock{1000};
    std::chrono::milliseconds sampling{30000};
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

// The status bar's clock and service probe. It follows the application's
// lifecycle: probes run only in the foreground, the clock ticks always.
class PdfStatusBarState : public QObject {
    Q_OBJECT
public:
    PdfStatusBarState(JournalApi &api, StatusBarTiming timing = StatusBarTiming(), QObject *parent = nullptr);

    const QDateTime &shownTime() const { return shownTime_; }
    // The last probe's round trip in whole milliseconds; none before the first
    // answer and after a failed one.
    std::optional<int> latency() const { return latency_; }
    bool measuring() const { return measuring_; }
    bool inForeground() const { return lifecycle_ == Qt::ApplicationActive; }

    // One GET /health without a token. Dropped while a probe is running.
    QCoro::Task<> measure();
    // Back in the foreground: the clock jumps to now and a probe runs at once.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

Q_SIGNALS:
    void changed();

private:
    void onClockTick();
    void onSamplingTick();

    QPointer<JournalApi> api_;
    StatusBarTiming timing_;
    QDateTime shownTime_;
    std::optional<int> latency_;
    bool measuring_ = false;
    Qt::ApplicationState lifecycle_;
    QTimer clock_;
    QTimer sampling_;
};

// The bottom bar of the workspace: the broker status menu, the news ticker,
// the round trip to the service and a clock. Narrow windows and large text
// stack it on two lines.
class PdfStatusBar : public QWidget {
    Q_OBJECT
public:
    PdfStatusBar(JournalController &controller, bool tall, WorkspaceGuard guard,
                 StatusBarTiming timing = StatusBarTiming(), QWidget *parent = nullptr);
    ~PdfStatusBar() override;

    PdfStatusBarState &state() const { return *state_; }
    bool tall() const { return tall_; }
    // The taller bar sits beside the sidebar under the pages with the status inline.
    void setTall(bool tall);
    bool stacked() const { return stacked_; }

    // Holds the broker status menu, made with the controller and the guard.
    QWidget *brokerMenuSlot() const { return brokerSlot_; }
    BrokerStatusMenu *brokerMenu() const { return brokerMenu_; }
    // Holds the news ticker, made with the controller.
    QWidget *newsTickerSlot() const { return tickerSlot_; }

    // Re-reads the state, the window width and the text scale factor.
    void refreshView();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void watchWindow();
    void placeChildren();

    JournalController &controller_;
    bool tall_;
    WorkspaceGuard guard_;
    PdfStatusBarState *state_;
    QWidget *brokerSlot_;
    BrokerStatusMenu *brokerMenu_ = nullptr;
    QWidget *tickerSlot_;
    QWidget *readouts_;
    IconView *roundTripIcon_;
    QLabel *roundTrip_;
    IconView *clockIcon_;
    QLabel *clock_;
    QPointer<QWidget> window_;
    bool stacked_ = false;
    int firstLine_ = 0;
};

// The clock's text for a window width and text scale factor.
QString statusClockText(const QDateTime &time, int windowWidth, double textScale);
// The clock's long form followed by the local time zone's name.
QString statusClockTooltip(const QDateTime &time);

} // namespace ambrel

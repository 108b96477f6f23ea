#pragma once

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

class QLabel;

namespace ambrel {

class IconView;
class JournalApi;
class MenuPopover;

// The ticker's fixed periods, shortened by tests.
struct NewsTickerTiming {
    std::chrono::milliseconds rotation{10000};
    std::chrono::milliseconds poll{60000};
};

// The ticker's headlines and their rotation. It reloads the public feed every poll period and
// advances the headline every rotation period, both only while the app is in the foreground and
// the trader is not pointing at, focused on or reading a story.
class NewsTickerState : public QObject {
    Q_OBJECT
public:
    NewsTickerState(JournalApi &api, NewsTickerTiming timing = NewsTickerTiming(), QObject *parent = nullptr);

    const std::vector<boost::json::object> &items() const { return items_; }
    int index() const { return index_; }
    bool resumed() const { return resumed_; }
    bool loading() const { return loading_; }
    bool loadedOnce() const { return loadedOnce_; }
    bool hovered() const { return hovered_; }
    bool focused() const { return focused_; }
    bool popoverOpen() const { return popoverOpen_; }
    // The story the popover shows, kept from its opening whatever later refreshes bring.
    const std::optional<boost::json::object> &popoverArticle() const { return popoverArticle_; }
    // The item at the index; none while there are no items.
    const boost::json::object *headline() const;
    // The chip's text: the headline's title, or "Loading headlines…" until the first refresh ended,
    // "Headlines unavailable" after.
    QString text() const;

    // Only count at the next rotation tick; nothing is rebuilt.
    void setHovered(bool hovered) { hovered_ = hovered; }
    void setFocused(bool focused) { focused_ = focused; }
    // Opens the popover on the headline shown now; false when there is none.
    bool openPopover();
    void popoverClosed();

    // One GET /news at a time; every failure is silent and leaves the headlines as they were.
    QCoro::Task<> refresh();
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // What the two timers do on each tick.
    void rotate();
    void reload();

Q_SIGNALS:
    void changed();

private:
    void applyItems(std::vector<boost::json::object> items);

    QPointer<JournalApi> api_;
    std::vector<boost::json::object> items_;
    int index_ = 0;
    bool resumed_ = true;
    bool loading_ = false;
    bool loadedOnce_ = false;
    bool hovered_ = false;
    bool focused_ = false;
    bool popoverOpen_ = false;
    std::optional<boost::json::object> popoverArticle_;
    QTimer rotation_;
    QTimer poll_;
};

// The status bar's news chip: a newspaper icon, the headline on one line and a chevron while there
// is a headline; tapping it opens the story in a small popover ("Market news").
class NewsTicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 350;

    explicit NewsTicker(JournalApi &api, NewsTickerTiming timing = NewsTickerTiming(),
                        QWidget *parent = nullptr);

    NewsTickerState &state() const { return *state_; }
    MenuPopover *popover() const { return popover_; }
    QString shownText() const;

    // Opens or closes the popover; nothing while there is no headline.
    void tap();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshView();
    void elide();

    NewsTickerState *state_;
    IconView *icon_;
    QLabel *text_;
    IconView *chevron_;
    MenuPopover *popover_;
    QString fullText_;
    bool keyboardFocus_ = false;
};

} // namespace ambrel

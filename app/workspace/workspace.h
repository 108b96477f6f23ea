#pragma once

#include "workspace/workspace_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <tuple>

class QBoxLayout;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class NoticeSlot;
class NotificationBell;
class PdfLoadingState;
class PdfModeSwitch;
class PdfNavigationScope;
class PdfScopeBar;
class PdfSidebar;
class PdfStatusBar;
class StyledText;
struct TradeDetail;
class WorkspaceThemeButton;

// The signed-in window: sidebar, top bar, the selected page or the trade
// review over it, and the status bar, arranged for the window's size.
//
// The selected page's screen lives as long as its key (the page, and on the
// journal page its section): notifies, failed reloads, a review over it and
// resizes update it in place; only another page or section ends it. A page
// that can start again in place (a `KeptPage`) is kept hidden instead while
// another page is shown, and reopened when its page is selected again.
class Workspace : public QWidget {
    Q_OBJECT
public:
    // What a page's screen is kept by.
    struct BodyKey {
        int page = 0;
        // The journal section on the journal page; empty on every other page.
        QString section;
        bool operator==(const BodyKey &) const = default;
    };
    // Builds the screen of a page; the shell owns what it returns.
    using PageFactory = std::function<QWidget *(const BodyKey &key)>;

    // `pages` replaces the built-in page screens (tests hand in their own).
    explicit Workspace(JournalController &controller, WorkspaceTiming timing = WorkspaceTiming(),
                       QWidget *parent = nullptr, PageFactory pages = {});
    ~Workspace() override;

    WorkspaceState &state() const { return *state_; }
    // The selected page's screen, or none while its data is still loading.
    QWidget *pageView() const { return page_; }

    // The page titles and taglines, by page.
    static QString pageTitle(int page, bool reviewOpen);
    static QString pageTagline(int page);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab runs the sidebar, the top bar (scope, theme, bell, account), the page in reading order,
    // then the status bar, whatever order the parts were built in.
    bool focusNextPrevChild(bool next) override;

private:
    int tabRegionOf(const QWidget *widget) const;

    struct Layout {
        bool narrow = false;
        bool compact = false;
        bool inlineStatus = false;
        bool operator==(const Layout &) const = default;
    };
    // What the top bar and the narrow heading show.
    struct ChromeKey {
        Layout layout;
        int page = 0;
        std::optional<QString> reviewSymbol;
        bool operator==(const ChromeKey &) const = default;
    };

    // One top bar per layout class and page or review, kept hidden while another is shown: the
    // buttons every bar holds move into the shown one instead of a new bar being styled.
    struct TopBar {
        QPointer<QWidget> bar;
        QHBoxLayout *lead = nullptr; // the pages menu, in the narrow layout
        QHBoxLayout *tail = nullptr; // the theme switch, the bell, the account menu
        QPointer<StyledText> title;
        QPointer<StyledText> tagline;
        QPointer<StyledText> symbol;
    };

    void refreshView();
    Layout currentLayout() const;
    BodyKey bodyKey() const;
    void buildScaffold();
    void arrange(const Layout &layout);
    void updateChrome(const Layout &layout);
    void updateToolbar(bool narrow);
    void updateReview();
    void replaceBody(const BodyKey &key);
    bool parkBody(const BodyKey &next);
    bool reopenBody(const BodyKey &key);
    void endStaleBodies();
    void updateBody();
    QWidget *buildPage(const BodyKey &key, QWidget *parent);
    void showConnectionsAccount();
    void keepOffset(int value);
    void restoreOffset(int maximum);
    TopBar buildTopBar(const Layout &layout);
    void placeSharedButtons(const TopBar &bar);
    QWidget *buildToolbar(bool narrow);
    QWidget *buildReview(QWidget *parent);
    // What the review is handed for the reviewed trade and its place in the queue.
    TradeDetail reviewConfig(QWidget *modeSwitch) const;
    QWidget *buildSetup();
    QToolButton *buildPagesMenu();
    QToolButton *buildAccountMenu();

    JournalController &controller_;
    WorkspaceState *state_;
    PageFactory pageFactory_;
    QStackedLayout *stack_;
    QWidget *setupPage_ = nullptr;
    QWidget *guardWidget_ = nullptr;
    QWidget *scaffoldHost_ = nullptr;
    PdfNavigationScope *navigationScope_ = nullptr;

    // The scaffold and its parts stay for the shell's life: a new layout class only
    // rearranges them, so nothing below them is hidden or reparented on a resize.
    QWidget *scaffold_ = nullptr;
    QWidget *topBarHost_ = nullptr;
    QWidget *headingHost_ = nullptr;
    QWidget *contentHost_ = nullptr;
    QWidget *column_ = nullptr;
    QVBoxLayout *columnLayout_ = nullptr;
    QProgressBar *progress_ = nullptr;
    void placeProgress();
    // A refresh started or ended: the bar follows, and the first-run setup decision is taken once
    // the first refresh has ended.
    void followRefreshing();
    std::optional<Layout> builtLayout_;
    std::optional<ChromeKey> builtChrome_;

    // Kept across rebuilds so their own state (latency, choices) survives.
    PdfSidebar *sidebar_ = nullptr;
    PdfStatusBar *statusBar_ = nullptr;
    PdfScopeBar *scopeBar_ = nullptr;
    PdfModeSwitch *modeSwitch_ = nullptr;
    WorkspaceThemeButton *themeButton_ = nullptr;
    NotificationBell *bell_ = nullptr;
    QPointer<QWidget> toolbar_;                        // the one shown, if any
    std::optional<std::pair<int, bool>> builtToolbar_; // the toolbar's kind (the first page with it), narrow
    std::map<std::pair<int, bool>, QPointer<QWidget>> toolbars_; // made so far, by kind and narrow
    std::map<std::tuple<bool, bool, bool>, TopBar> topBars_;     // by narrow, compact, review
    QPointer<QWidget> shownTopBar_;
    QPointer<QToolButton> pagesMenu_;
    QPointer<QToolButton> accountMenu_;

    // The body of the selected page, kept by its key.
    std::optional<BodyKey> builtBody_;
    // A body's parts, while it is shown (the members below) or parked.
    struct Body {
        BodyKey key;
        QPointer<QWidget> body;
        QVBoxLayout *pageLayout = nullptr;
        NoticeSlot *directNotice = nullptr;
        NoticeSlot *scrollNotice = nullptr;
        QPointer<QScrollArea> scroll;
        QPointer<PdfLoadingState> loading;
        QPointer<QWidget> page;
        // The answers it shows; a parked body whose answers were replaced is ended.
        const void *journal = nullptr;
        const void *performance = nullptr;
    };
    // The parked bodies of kept pages, by page: hidden, in the column, after the shown one.
    std::map<int, Body> parked_;
    // The last account request of WorkspaceState::openConnections that the Connections page took.
    int appliedConnectionsRequest_ = 0;
    QPointer<QWidget> body_;
    QVBoxLayout *pageLayout_ = nullptr;
    NoticeSlot *directNotice_ = nullptr;
    NoticeSlot *scrollNotice_ = nullptr;
    QPointer<QScrollArea> scroll_;
    QPointer<PdfLoadingState> loading_;
    QPointer<QWidget> page_;

    // The review over the page, kept while it stays open.
    QPointer<QWidget> review_;
    // Where the keyboard was in the page when the review covered it.
    QPointer<QWidget> pageFocus_;

    // Scroll offsets of the pages, kept while the workspace lives; an offset waits
    // here until the page's content is tall enough to take it.
    std::map<int, int> scrollOffsets_;
    std::optional<int> pendingOffset_;
};

} // namespace ambrel

#include "workspace/workspace.h"

#include "core/trade_records.h"

#include "account/account_menu.h"
#include "account/notification_bell.h"
#include "analysis/overview.h"
#include "analysis/performance_dashboard.h"
#include "connections/broker_setup_screen.h"
#include "connections/pdf_connections.h"
#include "core/controller.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/mt5_runner.h"
#include "core/tasks.h"
#include "journal/journal_list.h"
#include "journal/playbooks_workspace.h"
#include "journal/session_calendar.h"
#include "journal/trade_detail.h"
#include "journal/trade_notes_scope.h"
#include "ui/desktop_frame.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/kept_page.h"
#include "ui/notice_slot.h"
#include "ui/palette.h"
#include "ui/scope.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/tooltip_placement.h"
#include "ui/widget_lifetime.h"
#include "ui/workspace_controls.h"
#include "workspace/loading_state.h"
#include "workspace/menu_style.h"
#include "workspace/scope_bar.h"
#include "workspace/sidebar.h"
#include "workspace/status_bar.h"
#include "workspace/theme_button.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

namespace ambrel {
namespace {

constexpr int kNarrowBelow = 600;
constexpr int kCompactBelow = 1000;
constexpr double kCompactTextScale = 1.3;

struct PageText {
    const char *title;
    const char *tagline;
};

constexpr PageText kPages[] = {
    {"Overview", "Your trading at a glance"},
    {"Trade journal", "Every trade. All the context."},
    {"Performance", "Find your edge. See what costs you."},
    {"Calendar", "Review the day, not just the trade."},
    {"Playbooks", "Define the process you want to repeat."},
    {"Connections", "Your accounts, imports and chart captures."},
};

QCoro::Task<> profileOf(QPointer<WorkspaceState> state)
{
    if (state) co_await state->openProfile();
}

QCoro::Task<bool> guardOf(QPointer<WorkspaceState> state)
{
    if (!state) co_return false;
    co_return co_await state->guard();
}

QCoro::Task<> exitOf(JournalController *controller)
{
    co_await controller->stopReadersForExit();
}

QCoro::Task<> closeReviewAfterGuard(QPointer<WorkspaceState> state, QString environment,
                                    JournalController *controller)
{
    if (!state) co_return;
    const auto select = [controller, environment] { return controller->selectEnvironment(environment); };
    co_await state->changeScope(select);
}

QCoro::Task<> navigateOf(QPointer<WorkspaceState> state, int page, QString section,
                         std::optional<QString> tab)
{
    if (state) co_await state->navigate(page, std::move(section), std::move(tab));
}

QCoro::Task<> reviewOf(QPointer<WorkspaceState> state, boost::json::object trade, TradeQueue queue)
{
    if (state) co_await state->openReview(std::move(trade), std::move(queue));
}

// The scope bar asks the shell first; a yes also closes an open review, as every scope change does.
QCoro::Task<bool> scopeGuardOf(QPointer<WorkspaceState> state)
{
    if (!state) co_return false;
    co_return co_await state->allowScopeChange();
}

} // namespace

QString Workspace::pageTitle(int page, bool reviewOpen)
{
    if (page == pages::kJournal && !reviewOpen) return QStringLiteral("Trade Journal");
    return QString::fromUtf8(kPages[std::clamp(page, 0, 5)].title);
}

QString Workspace::pageTagline(int page)
{
    return QString::fromUtf8(kPages[std::clamp(page, 0, 5)].tagline);
}

Workspace::Workspace(JournalController &controller, WorkspaceTiming timing, QWidget *parent,
                     PageFactory pages)
    : QWidget(parent), controller_(controller), state_(new WorkspaceState(controller, *this, timing)),
      pageFactory_(std::move(pages))
{
    setObjectName(QStringLiteral("workspace"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    // Outermost first: the window-close guard, the notes scope, the navigation scope, then the scaffold.
    scaffoldHost_ = new QWidget;
    auto *hostLayout = new QVBoxLayout(scaffoldHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    const QPointer<WorkspaceState> state(state_);
    JournalController *shared = &controller;
    guardWidget_ = new DesktopEditGuard([state] { return guardOf(state); },
                                        [shared] { return exitOf(shared); }, scaffoldHost_);
    stack_->addWidget(guardWidget_);
    new TradeNotesScope(state_->deviceNotes(), *scaffoldHost_);
    navigationScope_ = new PdfNavigationScope(
        *scaffoldHost_,
        [state](boost::json::object trade, TradeQueue queue) {
            return reviewOf(state, std::move(trade), std::move(queue));
        },
        [state](int page, QString section, std::optional<QString> tab) {
            return navigateOf(state, page, std::move(section), std::move(tab));
        });

    const WorkspaceNavigate navigate = [state](int page, QString section, std::optional<QString> tab) {
        return navigateOf(state, page, std::move(section), std::move(tab));
    };
    sidebar_ = new PdfSidebar(state_->page(), navigate, this);
    scopeBar_ = new PdfScopeBar(
        controller, [state] { return scopeGuardOf(state); }, true, std::nullopt, this);
    modeSwitch_ = new PdfModeSwitch(
        controller.journalData(), false,
        [state, shared](QString environment) {
            startDetached(closeReviewAfterGuard(state, environment, shared));
        },
        this);
    themeButton_ = new WorkspaceThemeButton(true, this);
    // Kept across top-bar rebuilds, like the theme button, so an open popover outlives a page change.
    bell_ = new NotificationBell(controller, this);
    for (QWidget *kept :
         std::initializer_list<QWidget *>{sidebar_, scopeBar_, modeSwitch_, themeButton_, bell_})
        kept->hide();
    buildScaffold();

    connect(state_, &WorkspaceState::changed, this, &Workspace::refreshView);
    connect(&controller, &JournalController::changed, this, &Workspace::refreshView);
    connect(&controller.session(), &ControllerSession::changed, this, &Workspace::refreshView);
    connect(&controller.journalData(), &JournalData::changed, this, &Workspace::refreshView);
    connect(&controller.journalData(), &JournalData::refreshingChanged, this, &Workspace::followRefreshing);
    connect(&controller.documents(), &WorkspaceDocuments::changed, this, &Workspace::refreshView);
    // Whether the journal has a source (the first-run setup) follows the terminal readers too.
    connect(&controller.mt5Runner(), &Mt5Runner::changed, this, &Workspace::refreshView);
    connect(&controller.mt4Runner(), &Mt5Runner::changed, this, &Workspace::refreshView);
    connect(state_, &WorkspaceState::changed, this, [this] {
        if (auto *scope = findScope<TradeNotesScope>(scaffoldHost_)) scope->setNotes(state_->deviceNotes());
    });
    refreshView();
}

Workspace::~Workspace()
{
    disconnect(&controller_, nullptr, this, nullptr);
    // The scroll bar goes with the children, after this part of the shell is gone.
    if (scroll_) scroll_->verticalScrollBar()->disconnect(this);
}

void Workspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (builtLayout_ && currentLayout() != *builtLayout_) refreshView();
}

int Workspace::tabRegionOf(const QWidget *widget) const
{
    const auto within = [widget](const QWidget *part) {
        return part && (part == widget || part->isAncestorOf(widget));
    };
    // The top bar's buttons move between kept bars, so their place in the focus chain says nothing:
    // the pages menu, then the scope, then the theme switch, the bell and the account menu.
    if (within(sidebar_)) return 0;
    if (within(pagesMenu_)) return 1;
    if (within(headingHost_) || within(scopeBar_) || within(modeSwitch_)) return 2;
    if (within(topBarHost_)) return 3;
    if (within(statusBar_)) return 5;
    return 4;
}

bool Workspace::focusNextPrevChild(bool next)
{
    QWidget *current = QApplication::focusWidget();
    if (!current || !isAncestorOf(current)) return QWidget::focusNextPrevChild(next);
    // The tab stops in the order they were built, then sorted by region, keeping that order inside one.
    QList<QWidget *> stops;
    for (QWidget *widget = nextInFocusChain(); widget && widget != this;
         widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() && !widget->focusProxy() &&
            (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            stops.append(widget);
    }
    std::stable_sort(stops.begin(), stops.end(), [this](const QWidget *left, const QWidget *right) {
        return tabRegionOf(left) < tabRegionOf(right);
    });
    if (stops.isEmpty()) return QWidget::focusNextPrevChild(next);
    QWidget *target = nullptr;
    const qsizetype at = stops.indexOf(current);
    if (at >= 0) {
        const qsizetype count = stops.size();
        target = stops[(at + (next ? 1 : count - 1)) % count];
    } else {
        // The focus is parked on no stop (its control is busy or gone): the nearest stop along the chain.
        QWidget *step = current;
        do
            step = next ? step->nextInFocusChain() : step->previousInFocusChain();
        while (step && step != current && !stops.contains(step));
        target = step && step != current ? step : stops.first();
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool Workspace::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == body_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeProgress();
    return QWidget::eventFilter(watched, event);
}

void Workspace::followRefreshing()
{
    if (!state_->needsSetup()) {
        refreshView();
        return;
    }
    if (*state_->needsSetup()) return;
    progress_->setVisible(controller_.journalData().refreshing());
    placeProgress();
}

// The refresh bar lies over the column in the gap above the page (at the top when nothing is
// above it), out of the layout: a bar that took its own row would move the whole page down while
// a refresh runs and back after it, and every move paints the page again.
void Workspace::placeProgress()
{
    if (!progress_->isVisible() || !body_) return;
    const int height = progress_->height();
    const int top = std::max(0, body_->y() - (columnLayout_->spacing() + height) / 2);
    progress_->setGeometry(0, top, column_->width(), height);
    progress_->raise();
}

Workspace::Layout Workspace::currentLayout() const
{
    const int width = window() ? window()->width() : this->width();
    const bool review = state_->reviewedTrade().has_value();
    const int page = state_->page();
    Layout layout;
    layout.narrow = width < kNarrowBelow;
    layout.compact = width < kCompactBelow || textScaleFactor() > kCompactTextScale;
    layout.inlineStatus =
        page == pages::kOverview || page == pages::kPerformance || (page == pages::kJournal && !review);
    return layout;
}

Workspace::BodyKey Workspace::bodyKey() const
{
    const int page = state_->page();
    return {page, page == pages::kJournal ? state_->journalSection() : QString()};
}

void Workspace::refreshView()
{
    state_->takeSetupDecision();
    if (state_->needsSetup() == true) {
        if (!setupPage_) {
            setupPage_ = buildSetup();
            stack_->addWidget(setupPage_);
        }
        stack_->setCurrentWidget(setupPage_);
        return;
    }
    stack_->setCurrentWidget(guardWidget_);
    const Layout layout = currentLayout();
    if (builtLayout_ != layout) {
        arrange(layout);
        builtLayout_ = layout;
    }
    endStaleBodies();
    const BodyKey key = bodyKey();
    if (builtBody_ != key) {
        replaceBody(key);
        builtBody_ = key;
    }
    updateChrome(layout);
    updateToolbar(layout.narrow);
    updateBody();
    updateReview();

    sidebar_->setPage(state_->page());
    themeButton_->setSegmented(!layout.narrow && !layout.compact);
    scopeBar_->setShowPeriod(state_->page() != pages::kCalendar);
    progress_->setVisible(controller_.journalData().refreshing());
    placeProgress();
    navigationScope_->announce();
}

void Workspace::buildScaffold()
{
    scaffold_ = new QWidget(scaffoldHost_);
    scaffold_->setObjectName(QStringLiteral("workspaceScaffold"));
    scaffoldHost_->layout()->addWidget(scaffold_);
    sidebar_->setParent(scaffold_);

    topBarHost_ = new QWidget(scaffold_);
    auto *topBarLayout = new QVBoxLayout(topBarHost_);
    topBarLayout->setContentsMargins(0, 0, 0, 0);
    headingHost_ = new QWidget(scaffold_);
    auto *headingLayout = new QVBoxLayout(headingHost_);
    headingLayout->setContentsMargins(12, 0, 12, 8);

    contentHost_ = new QWidget(scaffold_);
    contentHost_->setObjectName(QStringLiteral("workspaceContent"));
    auto *contentLayout = new QVBoxLayout(contentHost_);
    contentLayout->setSpacing(0);
    column_ = new QWidget(contentHost_);
    column_->setObjectName(QStringLiteral("workspaceColumn"));
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(12);
    contentLayout->addWidget(column_, 1);

    progress_ = new QProgressBar(column_);
    progress_->setObjectName(QStringLiteral("refreshProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    progress_->hide();
}

// Lays the kept parts out for a layout class. They all stay children of the
// scaffold, so the page keeps its focus, cursor and scroll position.
void Workspace::arrange(const Layout &layout)
{
    delete scaffold_->layout();
    const bool tall = layout.inlineStatus && !layout.narrow;
    if (!statusBar_) {
        const QPointer<WorkspaceState> state(state_);
        statusBar_ = new PdfStatusBar(
            controller_, tall, [state] { return guardOf(state); }, StatusBarTiming(), scaffold_);
    }
    statusBar_->setTall(tall);
    const int side = layout.narrow ? 12 : 24;
    contentHost_->layout()->setContentsMargins(side, 0, side, 12);

    auto *outer = new QVBoxLayout(scaffold_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (layout.narrow) {
        sidebar_->hide();
        outer->addWidget(topBarHost_);
        outer->addWidget(headingHost_);
        outer->addWidget(contentHost_, 1);
        outer->addWidget(statusBar_);
    } else {
        headingHost_->hide();
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(sidebar_);
        auto *column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(topBarHost_);
        column->addWidget(contentHost_, 1);
        if (layout.inlineStatus) column->addWidget(statusBar_);
        row->addLayout(column, 1);
        outer->addLayout(row, 1);
        if (!layout.inlineStatus) outer->addWidget(statusBar_);
        sidebar_->show();
    }
    statusBar_->show();
}

void Workspace::updateChrome(const Layout &layout)
{
    const auto &review = state_->reviewedTrade();
    const ChromeKey chrome{layout, state_->page(),
                           review ? std::optional<QString>(textUnder(*review, "symbol")) : std::nullopt};
    if (builtChrome_ == chrome) return;
    builtChrome_ = chrome;

    // Another page in the same layout only changes the shown bar's titles; a bar kept for another
    // page or the review is shown again with the shared buttons moved into it. Neither styles a tree
    // again, as a new bar would.
    const std::tuple<bool, bool, bool> key{layout.narrow, layout.compact, review.has_value()};
    auto kept = topBars_.find(key);
    if (kept == topBars_.end() || !kept->second.bar) {
        kept = topBars_.insert_or_assign(key, buildTopBar(layout)).first;
        topBarHost_->layout()->addWidget(kept->second.bar);
    } else if (kept->second.bar != shownTopBar_) {
        placeSharedButtons(kept->second);
    }
    const TopBar &bar = kept->second;
    if (bar.title) bar.title->setText(pageTitle(state_->page(), false));
    if (bar.tagline) bar.tagline->setText(pageTagline(state_->page()));
    if (bar.symbol) bar.symbol->setText(textUnder(*review, "symbol"));
    if (shownTopBar_ != bar.bar) {
        // Hidden, not taken out: the old bar may be what asked for this (its account menu, its pages
        // menu).
        if (shownTopBar_) shownTopBar_->hide();
        shownTopBar_ = bar.bar;
        shownTopBar_->show();
        // First among the host's children, so lookups meet the shown bar.
        shownTopBar_->lower();
    }
    // A window is seldom resized back and forth: only this layout's bars are kept.
    for (auto other = topBars_.begin(); other != topBars_.end();) {
        if (std::get<0>(other->first) == layout.narrow && std::get<1>(other->first) == layout.compact) {
            ++other;
            continue;
        }
        retireWidget(other->second.bar);
        other = topBars_.erase(other);
    }

    QLayout *heading = headingHost_->layout();
    retireLayoutItems(heading);
    const bool headed = layout.narrow && !review;
    headingHost_->setVisible(headed);
    if (!headed) return;
    heading->addWidget(new StyledText(pageTitle(state_->page(), false), TextRole::headlineMedium));
    auto *tagline = new StyledText(pageTagline(state_->page()), TextRole::bodyMedium);
    setTone(tagline, PaletteRole::muted);
    heading->addWidget(tagline);
}

// The journal page brings its own toolbar; every other page has the shell's. A toolbar, once made,
// is kept (hidden while another is shown) for the next page of its kind: moving the scope bar or
// the mode switch into a new one would style its whole tree again.
void Workspace::updateToolbar(bool narrow)
{
    const int page = state_->page();
    const int kind = page == pages::kJournal || page == pages::kPlaybooks || page == pages::kConnections
                         ? page
                         : pages::kOverview;
    const std::pair<int, bool> built{kind, narrow};
    if (builtToolbar_ == built) return;
    builtToolbar_ = built;
    if (toolbar_) toolbar_->hide();
    if (page == pages::kJournal) return;
    QPointer<QWidget> &kept = toolbars_[built];
    // The scope bar and the mode switch are in one toolbar at a time; one kept without its own is
    // made again.
    QWidget *shared = kind == pages::kOverview ? static_cast<QWidget *>(scopeBar_) : modeSwitch_;
    if (kept && shared->parentWidget() != kept) {
        retireWidget(kept);
        kept = nullptr;
    }
    if (!kept) {
        kept = buildToolbar(narrow);
        columnLayout_->insertWidget(0, kept);
    } else {
        kept->show();
    }
    toolbar_ = kept;
}

QWidget *Workspace::buildToolbar(bool narrow)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("workspaceToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const int page = state_->page();
    if (page == pages::kPlaybooks || page == pages::kConnections) {
        if (!narrow) row->addStretch();
        row->addWidget(modeSwitch_);
        modeSwitch_->show();
        if (page == pages::kPlaybooks) {
            auto *add =
                new QPushButton(filledButtonIcon(QStringLiteral("add")), QStringLiteral("New playbook"));
            add->setObjectName(QStringLiteral("newPlaybook"));
            setButtonVariant(add, ButtonVariant::filled);
            connect(add, &QPushButton::clicked, this, [this] {
                if (auto *starter = dynamic_cast<NewRecordStarter *>(page_.data()))
                    startDetached(starter->startNewRecord());
            });
            row->addWidget(add);
        }
        if (narrow) row->addStretch();
        return bar;
    }
    row->addWidget(scopeBar_, 1);
    scopeBar_->show();
    return bar;
}

// A new key ends the old page with everything in it; only its scroll offset stays. A kept page is
// parked instead, and found again when its page comes back.
void Workspace::replaceBody(const BodyKey &key)
{
    if (scroll_) scroll_->verticalScrollBar()->disconnect(this);
    // The old page may be what asked to leave it (a button, a link, a card of its own): it is
    // retired once the new body is in its place.
    const QPointer<QWidget> retired = builtBody_ && parkBody(key) ? nullptr : body_;
    if (reopenBody(key)) {
        retireInPlace(retired);
        return;
    }
    body_ = nullptr;
    scroll_ = nullptr;
    loading_ = nullptr;
    page_ = nullptr;
    pendingOffset_.reset();
    directNotice_ = nullptr;
    scrollNotice_ = nullptr;

    body_ = new QWidget(column_);
    body_->setObjectName(QStringLiteral("workspaceBody"));
    body_->installEventFilter(this);
    columnLayout_->addWidget(body_, 1);
    retireInPlace(retired);
    auto *layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const bool direct = key.page == pages::kJournal || key.page == pages::kConnections;
    if (direct) {
        directNotice_ = new NoticeSlot(QStringLiteral("pageMessage"), true, body_);
        layout->addWidget(directNotice_);
        pageLayout_ = layout;
    }
    if (key.page == pages::kConnections) return;

    // The journal page scrolls only while it waits for the journal.
    auto *scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("pdf-page-%1").arg(key.page));
    // Not a tab stop of its own (it would show no mark); the keys of its focused children still scroll it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    scrollNotice_ = new NoticeSlot(QStringLiteral("pageMessage"), true, inner);
    innerLayout->addWidget(scrollNotice_);
    JournalController *controller = &controller_;
    loading_ = new PdfLoadingState(
        controller_.session().message(), [controller] { startDetached(controller->refresh()); }, inner);
    innerLayout->addWidget(loading_);
    innerLayout->addStretch();
    if (!direct) pageLayout_ = innerLayout;
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
    scroll_ = scroll;

    const auto kept = scrollOffsets_.find(key.page);
    if (kept != scrollOffsets_.end() && kept->second > 0) pendingOffset_ = kept->second;
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &Workspace::keepOffset);
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) { restoreOffset(maximum); });
}

// Parks the shown body when it holds a kept page and `next` is another page: hidden where it is.
bool Workspace::parkBody(const BodyKey &next)
{
    auto *kept = dynamic_cast<KeptPage *>(page_.data());
    if (!kept || !body_ || builtBody_->page == next.page) return false;
    kept->park();
    body_->hide();
    // After the shown body among the column's children, so lookups meet that one first.
    body_->raise();
    // Started again once the new page is on screen, and styled while hidden: coming back then
    // only lays it out.
    QTimer::singleShot(0, page_.data(), [page = page_] {
        if (auto *parked = dynamic_cast<KeptPage *>(page.data())) {
            parked->startWhileParked();
            page->ensurePolished();
        }
    });
    parked_[builtBody_->page] = Body{*builtBody_,
                                     body_,
                                     pageLayout_,
                                     directNotice_,
                                     scrollNotice_,
                                     scroll_,
                                     loading_,
                                     page_,
                                     controller_.journalData().journal().get(),
                                     controller_.journalData().performance().get()};
    return true;
}

// Shows the parked body of `key` again, its page started again and up to date; a parked body of the same
// page under another key (another journal section) is ended.
bool Workspace::reopenBody(const BodyKey &key)
{
    const auto found = parked_.find(key.page);
    if (found == parked_.end()) return false;
    Body kept = found->second;
    parked_.erase(found);
    if (!kept.body || !kept.page || !(kept.key == key)) {
        retireInPlace(kept.body);
        return false;
    }
    body_ = kept.body;
    pageLayout_ = kept.pageLayout;
    directNotice_ = kept.directNotice;
    scrollNotice_ = kept.scrollNotice;
    scroll_ = kept.scroll;
    loading_ = kept.loading;
    page_ = kept.page;
    pendingOffset_.reset();
    // Up to date before it is laid out and painted.
    if (auto *page = dynamic_cast<KeptPage *>(page_.data())) page->reopen();
    body_->show();
    for (const auto &[page, other] : parked_)
        if (other.body) other.body->raise();
    if (scroll_) {
        QScrollBar *bar = scroll_->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, &Workspace::keepOffset);
        connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) { restoreOffset(maximum); });
    }
    return true;
}

// A parked page whose answers were replaced takes the new ones in place while hidden, once the
// refresh is on screen: it then holds no old answer, and coming back to it builds nothing anew.
// Without answers to show (a failed or ended sign-in) it is ended.
void Workspace::endStaleBodies()
{
    const void *journal = controller_.journalData().journal().get();
    const void *performance = controller_.journalData().performance().get();
    for (auto at = parked_.begin(); at != parked_.end();) {
        Body &parked = at->second;
        if (parked.journal == journal && parked.performance == performance) {
            ++at;
            continue;
        }
        if (journal && performance && parked.body && parked.page) {
            parked.journal = journal;
            parked.performance = performance;
            QTimer::singleShot(0, parked.page.data(), [page = parked.page] {
                if (auto *kept = dynamic_cast<KeptPage *>(page.data())) kept->catchUpWhileParked();
            });
            ++at;
            continue;
        }
        retireInPlace(parked.body);
        at = parked_.erase(at);
    }
}

void Workspace::updateBody()
{
    const int page = builtBody_->page;
    const bool journalLoaded = bool(controller_.journalData().journal());
    const bool loaded = journalLoaded && bool(controller_.journalData().performance());
    const std::optional<QString> &message = controller_.session().message();
    const bool shown = page == pages::kConnections || page == pages::kPlaybooks ||
                       (page == pages::kJournal ? journalLoaded : loaded);
    const bool direct = page == pages::kConnections || (page == pages::kJournal && journalLoaded);

    // The page is built once it is first shown and then kept, hidden while its data is away.
    if (shown && !page_) {
        // Made inside its place, so its widgets are polished once, as they are made.
        page_ =
            pageFactory_ ? pageFactory_(*builtBody_) : buildPage(*builtBody_, pageLayout_->parentWidget());
        if (page == pages::kJournal || page == pages::kConnections)
            pageLayout_->insertWidget(1, page_, 1);
        else
            pageLayout_->insertWidget(1, page_);
    }
    if (page_) page_->setVisible(shown);
    if (page == pages::kConnections) showConnectionsAccount();
    if (directNotice_) directNotice_->showText(direct ? message : std::nullopt);
    if (scroll_) scroll_->setVisible(!direct);
    if (scrollNotice_) scrollNotice_->showText(direct ? std::nullopt : message);
    if (loading_) {
        loading_->setMessage(message);
        loading_->setVisible(!shown);
    }
}

// The built-in screen of a page; the calendar and the playbooks page are also the editors the
// shell's guard asks on their pages.
QWidget *Workspace::buildPage(const BodyKey &key, QWidget *parent)
{
    if (key.page == pages::kOverview) {
        const QPointer<WorkspaceState> state(state_);
        return new Overview(
            controller_,
            [state] {
                startDetached(navigateOf(state, pages::kJournal, QStringLiteral("closed"), std::nullopt));
            },
            [state] {
                startDetached(navigateOf(state, pages::kJournal, QStringLiteral("open"), std::nullopt));
            },
            parent);
    }
    if (key.page == pages::kPerformance) return new PerformanceDashboard(controller_, parent);
    if (key.page == pages::kJournal) {
        QPointer<WorkspaceState> state(state_);
        return new JournalList(
            controller_, key.section, [state] { return scopeGuardOf(state); }, parent);
    }
    if (key.page == pages::kCalendar) {
        auto *calendar = new PdfCalendar(controller_);
        state_->setCalendarEditor(calendar);
        return calendar;
    }
    if (key.page == pages::kPlaybooks) {
        auto *playbooks = new PlaybooksWorkspace(controller_);
        state_->setPlaybooksEditor(playbooks);
        return playbooks;
    }
    // The last page; the shell reaches no page beyond it.
    appliedConnectionsRequest_ = state_->connectionsRequest();
    return new PdfConnections(controller_, state_->connectionsAccount(), parent);
}

// An account asked for while the Connections page was already shown.
void Workspace::showConnectionsAccount()
{
    if (appliedConnectionsRequest_ == state_->connectionsRequest()) return;
    auto *connections = qobject_cast<PdfConnections *>(page_.data());
    if (!connections) return;
    appliedConnectionsRequest_ = state_->connectionsRequest();
    if (const std::optional<QString> &account = state_->connectionsAccount())
        connections->state().showAccount(*account);
}

void Workspace::keepOffset(int value)
{
    if (!builtBody_ || !scroll_) return;
    if (pendingOffset_) {
        // A value the range forces while the page grows towards its kept offset is not the user's.
        if (value == std::min(*pendingOffset_, scroll_->verticalScrollBar()->maximum())) return;
        pendingOffset_.reset();
    }
    scrollOffsets_[builtBody_->page] = value;
}

// Runs whenever the page's laid-out height changes: the kept offset is applied
// as soon as the content is tall enough to take it.
void Workspace::restoreOffset(int maximum)
{
    if (!pendingOffset_ || !scroll_) return;
    const int offset = *pendingOffset_;
    scroll_->verticalScrollBar()->setValue(std::min(offset, maximum));
    if (maximum >= offset) pendingOffset_.reset();
}

// The review covers the page, which stays alive underneath; one review view
// serves every trade of the queue.
void Workspace::updateReview()
{
    const auto &trade = state_->reviewedTrade();
    if (!trade) {
        if (!review_) return;
        // Closed from inside itself, often: its back button, its mode switch. Left among the content's
        // children until deleted: taking the whole review out would style it again.
        retireInPlace(review_);
        review_ = nullptr;
        column_->show();
        if (pageFocus_ && column_->isAncestorOf(pageFocus_)) pageFocus_->setFocus(Qt::OtherFocusReason);
        pageFocus_ = nullptr;
        return;
    }
    if (!review_) {
        QWidget *focus = QApplication::focusWidget();
        pageFocus_ = focus && column_->isAncestorOf(focus) ? focus : nullptr;
        column_->hide();
        // Made inside its place, so its widgets are styled once, as they are made.
        review_ = buildReview(contentHost_);
        contentHost_->layout()->addWidget(review_);
        // Before a review closed a moment ago and not yet deleted, so lookups meet this one.
        review_->lower();
        state_->setReviewEditor(review_);
        // The focus that was in the page goes into the review, not on to the sidebar, where its ring
        // on a page button would read as the place the user is at.
        if (pageFocus_) {
            review_->show();
            review_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    auto *review = static_cast<TradeDetailState *>(review_.data());
    review->update(reviewConfig(review->config().modeSwitch));
}

TradeDetail Workspace::reviewConfig(QWidget *modeSwitch) const
{
    const QPointer<WorkspaceState> state(state_);
    TradeDetail config;
    config.controller = &controller_;
    config.trade = *state_->reviewedTrade();
    config.embedded = true;
    config.hasPrevious = state_->hasPrevious();
    config.hasNext = state_->hasNext();
    config.onBack = [state] {
        startDetached(navigateOf(state, pages::kJournal, QStringLiteral("closed"), std::nullopt));
    };
    config.onStep = [state](int delta) {
        if (state) startDetached(state->step(delta));
    };
    config.modeSwitch = modeSwitch;
    return config;
}

QWidget *Workspace::buildReview(QWidget *parent)
{
    const QPointer<WorkspaceState> state(state_);
    JournalController *shared = &controller_;
    auto *modeSwitch =
        new PdfModeSwitch(controller_.journalData(), false, [state, shared](QString environment) {
            startDetached(closeReviewAfterGuard(state, environment, shared));
        });
    return new TradeDetailState(reviewConfig(modeSwitch), TradeDetailTiming(), parent);
}

QWidget *Workspace::buildSetup()
{
    const QPointer<WorkspaceState> state(state_);
    return firstRunBrokerSetup(controller_, [state] {
        if (state) state->finishSetup();
    });
}

QToolButton *Workspace::buildPagesMenu()
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("workspacePagesMenu"));
    button->setToolTip(QStringLiteral("Workspace pages"));
    button->setIcon(materialIcon(QStringLiteral("dashboard")));
    button->setAutoRaise(true);
    auto *menu = new QMenu(button);
    const QPointer<WorkspaceState> state(state_);
    for (int page = pages::kOverview; page <= pages::kPlaybooks; ++page) {
        connectAfterMenuCloses(menu->addAction(QString::fromUtf8(kPages[page].title)), this, [state, page] {
            startDetached(navigateOf(state, page, QStringLiteral("closed"), std::nullopt));
        });
    }
    applyMenuStyle(*menu, workspaceMenuStyle(AppPalette::of(this)));
    connect(button, &QToolButton::clicked, button,
            [button, menu] { popupMenu(*menu, *button, workspaceMenuStyle(AppPalette::of(button))); });
    return button;
}

QToolButton *Workspace::buildAccountMenu()
{
    const QPointer<WorkspaceState> state(state_);
    const WorkspaceNavigate navigate = [state](int page, QString section, std::optional<QString> tab) {
        return navigateOf(state, page, std::move(section), std::move(tab));
    };
    const OpenProfile openProfile = [state] { return profileOf(state); };
    const WorkspaceGuard guard = [state] { return guardOf(state); };
    auto *button = new PdfAccountMenu(controller_, navigate, openProfile, guard);
    keepTooltipInWindow(*button);
    QMenu *menu = button->accountMenu();
    applyMenuStyle(*menu, workspaceMenuStyle(AppPalette::of(this)));
    connect(button, &QToolButton::clicked, button,
            [button, menu] { popupMenu(*menu, *button, workspaceMenuStyle(AppPalette::of(button))); });
    return button;
}

void Workspace::placeSharedButtons(const TopBar &bar)
{
    // In Tab order, the order they are added in.
    if (bar.lead) {
        if (!pagesMenu_) pagesMenu_ = buildPagesMenu();
        bar.lead->insertWidget(0, pagesMenu_);
        pagesMenu_->show();
    }
    bar.tail->addWidget(themeButton_);
    themeButton_->show();
    bar.tail->addWidget(bell_);
    bell_->show();
    if (!accountMenu_) accountMenu_ = buildAccountMenu();
    bar.tail->addWidget(accountMenu_);
    accountMenu_->show();
}

Workspace::TopBar Workspace::buildTopBar(const Layout &layout)
{
    TopBar made;
    auto *bar = new QWidget;
    made.bar = bar;
    bar->setObjectName(QStringLiteral("workspaceTopBar"));
    const double scale = std::max(1.0, textScaleFactor());
    bar->setFixedHeight(layout.narrow ? 56 : static_cast<int>(62 * scale));
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(layout.narrow ? 8 : 24, 0, layout.narrow ? 8 : 16, 0);
    row->setSpacing(8);
    const auto &review = state_->reviewedTrade();

    if (layout.narrow) {
        made.lead = new QHBoxLayout;
        made.lead->setContentsMargins(0, 0, 0, 0);
        made.lead->setSpacing(0);
        row->addLayout(made.lead);
        if (!review) row->addStretch();
    } else if (!review) {
        auto *titles = new QVBoxLayout;
        titles->setSpacing(0);
        auto *title = new StyledText(pageTitle(state_->page(), false),
                                     layout.compact ? TextRole::headlineMedium : TextRole::displaySmall);
        title->setObjectName(QStringLiteral("pageTitle"));
        made.title = title;
        title->setMaxLines(1);
        auto *tagline = new StyledText(pageTagline(state_->page()), TextRole::bodyMedium);
        tagline->setObjectName(QStringLiteral("pageTagline"));
        made.tagline = tagline;
        tagline->setMaxLines(1);
        QFont taglineFont = tagline->font();
        taglineFont.setPixelSize(static_cast<int>(14 * textScaleFactor()));
        tagline->setFont(taglineFont);
        setTone(tagline, PaletteRole::muted);
        // Tight lines: the two must fit the bar's height at the display size.
        title->setLineHeight(1.0);
        tagline->setLineHeight(1.15);
        titles->addStretch();
        titles->addWidget(title);
        titles->addWidget(tagline);
        titles->addStretch();
        row->addLayout(titles, 1);
    } else {
        auto *crumb = new StyledText(QStringLiteral("Trade journal  /  "), TextRole::bodyLarge);
        setTone(crumb, PaletteRole::muted);
        auto *symbol = new StyledText(textUnder(*review, "symbol"), TextRole::bodyLarge);
        symbol->setObjectName(QStringLiteral("breadcrumbSymbol"));
        made.symbol = symbol;
        QFont semibold = symbol->font();
        semibold.setWeight(QFont::DemiBold);
        symbol->setFont(semibold);
        // One line: a long symbol ends in an ellipsis instead of wrapping out of the bar.
        crumb->setMaxLines(1);
        symbol->setMaxLines(1);
        crumb->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(crumb, 0, Qt::AlignVCenter);
        row->addWidget(symbol, 1, Qt::AlignVCenter);
    }
    made.tail = new QHBoxLayout;
    made.tail->setContentsMargins(0, 0, 0, 0);
    made.tail->setSpacing(row->spacing());
    row->addLayout(made.tail);
    // In the bar first: shown while still without a parent, a button would open as a window.
    column->addLayout(row, 1);
    placeSharedButtons(made);
    if (review) column->addWidget(new Divider(Qt::Horizontal, 1));
    return made;
}

} // namespace ambrel

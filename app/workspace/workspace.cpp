#include "workspace/workspace.h"

#include "core/controller.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "journal/trade_notes_scope.h"
#include "ui/desktop_frame.h"
#include "ui/divider.h"
#include "ui/empty_panel.h"
#include "ui/fonts.h"
#include "ui/notice.h"
#include "ui/palette.h"
#include "ui/scope.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "workspace/loading_state.h"
#include "workspace/menu_style.h"
#include "workspace/scope_bar.h"
#include "workspace/sidebar.h"
#include "workspace/status_bar.h"
#include "workspace/theme_button.h"
#include "workspace/workspace_controls.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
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

// The screens of the later parts of the journal stand in their slots as plainly labelled empty states.
QWidget *unavailable(const QString &icon, const QString &what)
{
    return new EmptyPanel(icon, what, QStringLiteral("%1 is not available in this version.").arg(what));
}

QWidget *pageStandIn(int page)
{
    switch (page) {
    case pages::kOverview:
        return unavailable(QStringLiteral("dashboard"), QStringLiteral("The overview"));
    case pages::kJournal:
        return unavailable(QStringLiteral("list_alt"), QStringLiteral("The trade journal list"));
    case pages::kPerformance:
        return unavailable(QStringLiteral("insights"), QStringLiteral("The performance dashboard"));
    case pages::kCalendar:
        return unavailable(QStringLiteral("calendar_month"), QStringLiteral("The session calendar"));
    case pages::kPlaybooks:
        return unavailable(QStringLiteral("menu_book"), QStringLiteral("The playbooks page"));
    default:
        return unavailable(QStringLiteral("hub"), QStringLiteral("The connections page"));
    }
}

QString textAt(const boost::json::object &record, const char *key)
{
    const auto *value = record.if_contains(key);
    return value && !value->is_null() ? plainText(*value) : QString();
}

QCoro::Task<> logoutAfterGuard(QPointer<WorkspaceState> state, JournalController *controller)
{
    if (!state || !co_await state->guard()) co_return;
    co_await controller->logout();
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
    co_await state->changeScope(
        [controller, environment] { return controller->selectEnvironment(environment); });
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

QCoro::Task<> logoutOf(JournalController *controller)
{
    co_await controller->logout();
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

Workspace::Workspace(JournalController &controller, WorkspaceTiming timing, QWidget *parent)
    : QWidget(parent), controller_(controller), state_(new WorkspaceState(controller, *this, timing))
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
    new PdfNavigationScope(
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
        controller, false,
        [state, shared](QString environment) {
            startDetached(closeReviewAfterGuard(state, environment, shared));
        },
        this);
    themeButton_ = new WorkspaceThemeButton(true, this);
    for (QWidget *kept : std::initializer_list<QWidget *>{sidebar_, scopeBar_, modeSwitch_, themeButton_})
        kept->hide();

    connect(state_, &WorkspaceState::changed, this, &Workspace::refreshView);
    connect(&controller, &JournalController::changed, this, &Workspace::refreshView);
    connect(state_, &WorkspaceState::changed, this, [this] {
        if (auto *scope = findScope<TradeNotesScope>(scaffoldHost_)) scope->setNotes(state_->deviceNotes());
    });
    refreshView();
}

Workspace::~Workspace()
{
    disconnect(&controller_, nullptr, this, nullptr);
}

void Workspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (builtLayout_ && currentLayout() != *builtLayout_) refreshView();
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

QString Workspace::bodyKey() const
{
    const auto &review = state_->reviewedTrade();
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(state_->page())
        .arg(state_->journalSection())
        .arg(review ? QStringLiteral("review:") + textAt(*review, "id") + textAt(*review, "symbol")
                    : QString())
        .arg(int(bool(controller_.performance())) * 2 + int(bool(controller_.journal())))
        .arg(controller_.message().value_or(QString()))
        .arg(state_->reviewPosition());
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
    const QString body = bodyKey();
    if (!builtLayout_ || *builtLayout_ != layout || body != builtBody_) {
        rememberScroll();
        buildScaffold(layout);
        builtLayout_ = layout;
        builtBody_ = body;
    }
    updateLiveParts();
}

void Workspace::updateLiveParts()
{
    sidebar_->setPage(state_->page());
    const Layout layout = builtLayout_.value_or(Layout{});
    themeButton_->setSegmented(!layout.narrow && !layout.compact);
    scopeBar_->setShowPeriod(state_->page() != pages::kCalendar);
    if (progress_) progress_->setVisible(controller_.refreshing());
}

void Workspace::rememberScroll()
{
    if (scroll_)
        scrollOffsets_[builtBody_.section(QLatin1Char('|'), 0, 0).toInt()] =
            scroll_->verticalScrollBar()->value();
}

void Workspace::keepPersistent()
{
    for (QWidget *kept : std::initializer_list<QWidget *>{sidebar_, scopeBar_, modeSwitch_, themeButton_}) {
        kept->hide();
        kept->setParent(this);
    }
    if (statusBar_) {
        statusBar_->hide();
        statusBar_->setParent(this);
    }
}

void Workspace::buildScaffold(const Layout &layout)
{
    keepPersistent();
    delete scaffold_;
    scaffold_ = new QWidget(scaffoldHost_);
    scaffold_->setObjectName(QStringLiteral("workspaceScaffold"));
    scaffoldHost_->layout()->addWidget(scaffold_);

    const bool tall = layout.inlineStatus && !layout.narrow;
    if (!statusBar_ || statusTall_ != tall) {
        delete statusBar_;
        const QPointer<WorkspaceState> state(state_);
        statusBar_ = new PdfStatusBar(
            controller_, tall, [state] { return guardOf(state); }, StatusBarTiming(), this);
        statusTall_ = tall;
    }

    auto *outer = new QVBoxLayout(scaffold_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(layout.narrow ? 12 : 24, 0, layout.narrow ? 12 : 24, 12);
    content->setSpacing(12);
    fillContent(content, layout);

    if (layout.narrow) {
        outer->addWidget(buildTopBar(layout));
        if (!state_->reviewedTrade()) {
            auto *heading = new QWidget;
            auto *headingLayout = new QVBoxLayout(heading);
            headingLayout->setContentsMargins(12, 0, 12, 8);
            headingLayout->addWidget(
                new StyledText(pageTitle(state_->page(), false), TextRole::headlineMedium));
            auto *tagline = new StyledText(pageTagline(state_->page()), TextRole::bodyMedium);
            setTone(tagline, PaletteRole::muted);
            headingLayout->addWidget(tagline);
            outer->addWidget(heading);
        }
        outer->addLayout(content, 1);
        outer->addWidget(statusBar_);
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(sidebar_);
        auto *column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(buildTopBar(layout));
        column->addLayout(content, 1);
        if (layout.inlineStatus) column->addWidget(statusBar_);
        row->addLayout(column, 1);
        outer->addLayout(row, 1);
        if (!layout.inlineStatus) outer->addWidget(statusBar_);
        sidebar_->show();
    }
    statusBar_->show();
}

void Workspace::fillContent(QVBoxLayout *content, const Layout &)
{
    if (state_->reviewedTrade()) {
        content->addWidget(buildReview(), 1);
        return;
    }
    const bool journalOwnToolbar = state_->page() == pages::kJournal;
    if (!journalOwnToolbar) content->addWidget(buildToolbar());
    auto *progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("refreshProgress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(2);
    progress_ = progress;
    content->addWidget(progress);
    content->addWidget(buildBody(), 1);
}

QWidget *Workspace::buildToolbar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("workspaceToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const int page = state_->page();
    const bool narrow = builtLayout_ ? builtLayout_->narrow : currentLayout().narrow;
    if (page == pages::kPlaybooks || page == pages::kConnections) {
        if (!narrow) row->addStretch();
        row->addWidget(modeSwitch_);
        modeSwitch_->show();
        if (page == pages::kPlaybooks) {
            // Creating playbooks belongs to the playbooks page, which is not in this version.
            auto *add = new QPushButton(materialIcon(QStringLiteral("add")), QStringLiteral("New playbook"));
            setButtonVariant(add, ButtonVariant::filled);
            add->setEnabled(false);
            row->addWidget(add);
        }
        if (narrow) row->addStretch();
        return bar;
    }
    row->addWidget(scopeBar_, 1);
    scopeBar_->show();
    return bar;
}

QWidget *Workspace::buildBody()
{
    const int page = state_->page();
    const bool journalLoaded = bool(controller_.journal());
    const bool loaded = journalLoaded && bool(controller_.performance());
    const std::optional<QString> &message = controller_.message();

    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if ((page == pages::kJournal && journalLoaded) || page == pages::kConnections) {
        if (message) layout->addWidget(new Notice(*message, true));
        layout->addWidget(pageStandIn(page));
        layout->addStretch(1);
        scroll_ = nullptr;
        return body;
    }

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("pdf-page-%1").arg(page));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    if (message) innerLayout->addWidget(new Notice(*message, true));
    if (page == pages::kPlaybooks || (page != pages::kJournal && loaded)) {
        innerLayout->addWidget(pageStandIn(page));
    } else {
        JournalController *controller = &controller_;
        innerLayout->addWidget(
            new PdfLoadingState(message, [controller] { startDetached(controller->refresh()); }));
    }
    innerLayout->addStretch();
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
    scroll_ = scroll;
    const int offset = scrollOffsets_.count(page) ? scrollOffsets_[page] : 0;
    QMetaObject::invokeMethod(
        scroll, [scroll, offset] { scroll->verticalScrollBar()->setValue(offset); }, Qt::QueuedConnection);
    return body;
}

QWidget *Workspace::buildReview()
{
    const auto &trade = *state_->reviewedTrade();
    auto *review = new QWidget;
    review->setObjectName(QStringLiteral("tradeReviewStandIn"));
    auto *layout = new QVBoxLayout(review);
    auto *steps = new QHBoxLayout;
    const QPointer<WorkspaceState> state(state_);
    auto *back =
        new QPushButton(materialIcon(QStringLiteral("arrow_back")), QStringLiteral("Back to journal"));
    auto *previous = new QPushButton(QStringLiteral("Previous"));
    auto *next = new QPushButton(QStringLiteral("Next"));
    previous->setEnabled(state_->hasPrevious());
    next->setEnabled(state_->hasNext());
    connect(back, &QPushButton::clicked, this, [state] {
        startDetached(navigateOf(state, pages::kJournal, QStringLiteral("closed"), std::nullopt));
    });
    connect(previous, &QPushButton::clicked, this, [state] {
        if (state) startDetached(state->step(-1));
    });
    connect(next, &QPushButton::clicked, this, [state] {
        if (state) startDetached(state->step(1));
    });
    steps->addWidget(back);
    steps->addStretch();
    steps->addWidget(previous);
    steps->addWidget(next);
    layout->addLayout(steps);
    const QString symbol = textAt(trade, "symbol");
    layout->addWidget(new EmptyPanel(QStringLiteral("rate_review"),
                                     symbol.isEmpty() ? QStringLiteral("Trade review") : symbol,
                                     QStringLiteral("The trade review is not available in this version.")),
                      1);
    state_->setReviewEditor(review);
    return review;
}

QWidget *Workspace::buildSetup()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("brokerSetupStandIn"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(unavailable(QStringLiteral("hub"), QStringLiteral("The broker setup wizard")), 0,
                      Qt::AlignCenter);
    // Without the wizard there is no way on from here, so signing out stays possible.
    auto *signOut = new QPushButton(QStringLiteral("Sign out"));
    JournalController *controller = &controller_;
    connect(signOut, &QPushButton::clicked, this, [controller] { startDetached(logoutOf(controller)); });
    layout->addWidget(signOut, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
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
        menu->addAction(QString::fromUtf8(kPages[page].title), this, [state, page] {
            startDetached(navigateOf(state, page, QStringLiteral("closed"), std::nullopt));
        });
    }
    applyMenuStyle(*menu, workspaceMenuStyle(AppPalette::of(this)));
    connect(button, &QToolButton::clicked, button,
            [button, menu] { popupMenu(*menu, *button, workspaceMenuStyle(AppPalette::of(button))); });
    return button;
}

// Until the account menus are built, the account button offers signing out only.
QToolButton *Workspace::buildAccountMenu()
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("accountMenu"));
    button->setToolTip(QStringLiteral("Your account"));
    button->setIcon(materialIcon(QStringLiteral("account_circle")));
    button->setAutoRaise(true);
    auto *menu = new QMenu(button);
    const QPointer<WorkspaceState> state(state_);
    JournalController *controller = &controller_;
    menu->addAction(QStringLiteral("Sign out"), this,
                    [state, controller] { startDetached(logoutAfterGuard(state, controller)); });
    applyMenuStyle(*menu, workspaceMenuStyle(AppPalette::of(this)));
    connect(button, &QToolButton::clicked, button,
            [button, menu] { popupMenu(*menu, *button, workspaceMenuStyle(AppPalette::of(button))); });
    return button;
}

QWidget *Workspace::buildTopBar(const Layout &layout)
{
    auto *bar = new QWidget;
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
        row->addWidget(buildPagesMenu());
        if (!review) row->addStretch();
    } else if (!review) {
        auto *titles = new QVBoxLayout;
        titles->setSpacing(0);
        auto *title = new StyledText(pageTitle(state_->page(), false),
                                     layout.compact ? TextRole::headlineMedium : TextRole::displaySmall);
        title->setObjectName(QStringLiteral("pageTitle"));
        title->setMaxLines(1);
        auto *tagline = new StyledText(pageTagline(state_->page()), TextRole::bodyMedium);
        tagline->setObjectName(QStringLiteral("pageTagline"));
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
        auto *symbol = new StyledText(textAt(*review, "symbol"), TextRole::bodyLarge);
        symbol->setObjectName(QStringLiteral("breadcrumbSymbol"));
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
    row->addWidget(themeButton_);
    themeButton_->show();
    auto *bell = new QWidget;
    bell->setObjectName(
        QStringLiteral("notificationBellSlot")); // the notification bell arrives with its own screen
    row->addWidget(bell);
    row->addWidget(buildAccountMenu());
    column->addLayout(row, 1);
    if (review) column->addWidget(new Divider(Qt::Horizontal, 1));
    return bar;
}

} // namespace ambrel

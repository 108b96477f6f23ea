/*
 * Shows secondary screens as a stack of pages on a card laid over the window, and lets the
 * coroutine that opened a page wait until that page is left. ShellPanels::open either pushes onto
 * the panel around the calling view or creates a new WorkspacePanel, and in both cases awaits a
 * Completion. Leaving goes through back(), close() or a sign-out; once closing is allowed,
 * finish() hides the panel, returns the focus and schedules the deletion. Waiters can outlast the
 * panel, so they share a Completion's state instead of touching the panel itself.
 */
#include "workspace/workspace_panel.h"

#include "core/controller.h"
#include "core/tasks.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/scope.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <stdexcept>

namespace ambrel {
namespace {

constexpr int kIconSize = 20;
constexpr int kHeaderGap = 12;

// The panel's card: surface colour, line border, rounded corners.
class PanelCard : public QWidget {
public:
    explicit PanelCard(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("workspacePanelCard"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette.line(), 1));
        painter.setBrush(palette.surface());
        const qreal radius = WorkspacePanel::kRadius;
        // The half-pixel inset centres the 1 px pen on whole pixels: a 520 px wide card gets its
        // outline from 0.5 to 519.5, so the border is neither blurred nor cut off at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
};

QToolButton *iconButton(const QString &icon, const QString &tooltip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(36, 36);
    return button;
}

} // namespace

Completion::Completion() : state_(std::make_shared<State>())
{
}

void Completion::complete()
{
    // finish() and the destructor both complete closed_, so the second call has to do nothing.
    if (state_->done) return;
    // Set before the waiters are taken out: a coroutine that awaits from here on finds
    // await_ready() true and does not suspend into a list nobody empties again.
    state_->done = true;
    for (const std::coroutine_handle<> waiter : std::exchange(state_->waiters, {})) {
        // Not inside the caller: a resumed waiter may delete what is completing it.
        QMetaObject::invokeMethod(
            qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<> untilComplete(Completion completion)
{
    co_await completion;
}

PanelScope::PanelScope(WorkspacePanel *panel, QObject *parent) : QObject(parent), panel_(panel)
{
}

WorkspacePanel::WorkspacePanel(QString title, QWidget *child, JournalController *controller,
                               PanelCloseCheck mayClose, QWidget *window)
    : QWidget(window), controller_(controller), mayClose_(std::move(mayClose))
{
    setObjectName(QStringLiteral("workspacePanel"));
    setFocusPolicy(Qt::StrongFocus);

    card_ = new PanelCard(this);
    auto *cardLayout = new QVBoxLayout(card_);
    // The bottom inset keeps the scrolling body (and its scroll bar) clear of the rounded corners.
    cardLayout->setContentsMargins(0, 0, 0, 12);
    cardLayout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(4);
    backButton_ =
        iconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), QStringLiteral("panelBack"), card_);
    backGap_ = new QWidget(card_);
    // Takes the back button's place on the first page so the title keeps a margin: it starts at 10
    // + 12 + 4 = 26 px, against 10 + 36 + 4 = 50 px beside the button.
    backGap_->setFixedWidth(kHeaderGap);
    titleLabel_ = new StyledText(QString(), TextRole::titleMedium, card_);
    titleLabel_->setObjectName(QStringLiteral("panelTitle"));
    auto *closeButton = iconButton(QStringLiteral("close"), QStringLiteral("Close menu"),
                                   QStringLiteral("panelClose"), card_);
    header->addWidget(backButton_);
    header->addWidget(backGap_);
    header->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    header->addWidget(closeButton);
    cardLayout->addLayout(header);
    cardLayout->addWidget(new Divider(Qt::Horizontal, 1, card_));

    body_ = new QScrollArea(card_);
    body_->setObjectName(QStringLiteral("panelBody"));
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setFrameShape(QFrame::NoFrame);
    pageColumn_ = new QWidget;
    pageColumn_->setObjectName(QStringLiteral("panelPages"));
    pageLayout_ = new QVBoxLayout(pageColumn_);
    pageLayout_->setContentsMargins(20, 16, 20, 10);
    pageLayout_->setSpacing(0);
    new PanelScope(this, pageColumn_);
    body_->setWidget(pageColumn_);
    cardLayout->addWidget(body_, 1);

    connect(backButton_, &QToolButton::clicked, this, &WorkspacePanel::back);
    // close() is a coroutine and a click handler cannot await it, so it runs detached.
    connect(closeButton, &QToolButton::clicked, this, [this] { startDetached(close()); });
    if (controller_) {
        connect(&controller_->session(), &ControllerSession::changed, this, &WorkspacePanel::checkSession);
        connect(controller_, &JournalController::changed, this, &WorkspacePanel::checkSession);
    }

    // The focus is read here, before the setFocus() at the end of the constructor takes it;
    // finish() hands it back to this first opener.
    PanelEntry first{std::move(title), child, Completion(), QApplication::focusWidget()};
    if (child) pageLayout_->addWidget(child);
    pages_.push_back(std::move(first));

    // Watches for layout requests, so the card is resized when a page's content changes height
    // after it was opened.
    pageColumn_->installEventFilter(this);
    if (window) window->installEventFilter(this);
    refreshView();
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

// Also covers a window that is destroyed with the panel still open: whoever awaits a remaining
// page or the panel is resumed either way, later and from the event loop.
WorkspacePanel::~WorkspacePanel()
{
    for (PanelEntry &entry : pages_)
        entry.done.complete();
    closed_.complete();
}

QString WorkspacePanel::topTitle() const
{
    return pages_.empty() ? QString() : pages_.back().title;
}

QWidget *WorkspacePanel::topPage() const
{
    return pages_.empty() ? nullptr : pages_.back().child.data();
}

// Not a coroutine itself: the page is on the stack and visible by the time the task is returned,
// and only the waiting is left to untilComplete().
QCoro::Task<> WorkspacePanel::open(QString title, QWidget *child)
{
    // Read before releaseFocus(), which would otherwise make the panel itself the opener.
    QWidget *opener = QApplication::focusWidget();
    releaseFocus();
    PanelEntry entry{std::move(title), child, Completion(), opener};
    // Copied out before the entry is moved into the stack; both copies share one state, so
    // completing the entry's copy ends this wait.
    const Completion done = entry.done;
    if (child) pageLayout_->addWidget(child);
    pages_.push_back(std::move(entry));
    refreshView();
    scrollToTop();
    return untilComplete(done);
}

void WorkspacePanel::back()
{
    releaseFocus();
    if (pages_.size() <= 1) {
        startDetached(close());
        return;
    }
    // Moved out so that the title, child, opener and Completion survive pop_back(). With pages A
    // and B, B is removed, A is shown again, and only then is B's opener released.
    PanelEntry top = std::move(pages_.back());
    pages_.pop_back();
    if (top.child) {
        top.child->hide();
        // Later: the page may be the one whose button asked to go back.
        top.child->deleteLater();
    }
    refreshView();
    top.done.complete();
    scrollToTop();
    // Only to a control of the page now on top: one behind the barrier waits for the panel to close.
    if (top.opener && isAncestorOf(top.opener)) giveFocusBack(top.opener);
}

QCoro::Task<> WorkspacePanel::close()
{
    // A panel whose check is still running, or that has already finished, ignores the call, so the
    // check is not asked twice at once.
    if (closing_ || isClosed()) co_return;
    closing_ = true;
    // The check may take as long as the user does, and the window can be gone by then; members are
    // touched after the await only if this pointer still holds.
    const QPointer<WorkspacePanel> self(this);
    bool allowed = true;
    if (mayClose_) {
        // A copy in this frame: the check stays alive even if the panel goes meanwhile.
        const PanelCloseCheck check = mayClose_;
        try {
            allowed = co_await check();
        } catch (...) {
            // Without this reset, a failed check would leave closing_ set and block later attempts
            // to close.
            if (self) closing_ = false;
            throw;
        }
        if (!self) co_return;
    }
    if (allowed) finish();
    // Still valid after finish(), which only schedules the deletion for the event loop.
    closing_ = false;
}

void WorkspacePanel::dismiss()
{
    // A single page with a close check falls through to back(), which calls close() and so asks
    // the check.
    if (pages_.size() == 1 && !mayClose_) {
        finish();
        return;
    }
    back();
}

void WorkspacePanel::checkSession()
{
    if (isClosed() || !controller_ || controller_->session().isSignedIn()) return;
    // Everything above the root closes with the session: dialogs opened over the panel too.
    if (QWidget *top = window()) {
        for (QDialog *dialog : top->findChildren<QDialog *>()) {
            if (dialog->isVisible()) dialog->reject();
        }
    }
    // Goes straight to finish(): after a sign-out the close check is not asked.
    finish();
}

// Ends the panel without asking anything. The Completions of pages still on the stack are left to
// the destructor, which runs when the deferred deletion does.
void WorkspacePanel::finish()
{
    if (isClosed()) return;
    hide();
    if (!pages_.empty()) giveFocusBack(pages_.front().opener);
    closed_.complete();
    deleteLater();
}

// Brings header, page visibility and card size in line with pages_; it has to run after each push
// or pop. Of three pages only index 2, the last, is visible, while the others stay hidden with
// their state intact.
void WorkspacePanel::refreshView()
{
    const bool stacked = pages_.size() > 1;
    backButton_->setVisible(stacked);
    backGap_->setVisible(!stacked);
    titleLabel_->setText(topTitle());
    for (std::size_t index = 0; index < pages_.size(); ++index) {
        if (pages_[index].child) pages_[index].child->setVisible(index + 1 == pages_.size());
    }
    place();
}

void WorkspacePanel::place()
{
    QWidget *window = parentWidget();
    if (!window) return;
    setGeometry(window->rect());
    // In a 1000 x 800 window the card is min(520, 968) = 520 wide and has room for min(660, 768) =
    // 660 in height; at 400 x 500 it gets 368 and 468. The lower bound of 0 covers windows smaller
    // than the two margins.
    const int width = std::max(0, std::min(kWidth, window->width() - 2 * kWindowMargin));
    const int room = std::max(0, std::min(kMaxHeight, window->height() - 2 * kWindowMargin));
    QLayout *columnLayout = pageColumn_->layout();
    // Wrapped text makes the height depend on the width, so such a column is measured at the
    // card's width rather than by its plain size hint.
    const int column = columnLayout->hasHeightForWidth() ? columnLayout->totalHeightForWidth(width)
                                                         : columnLayout->totalSizeHint().height();
    // What the card needs besides the scroll area: header, divider and bottom inset. With 70 of
    // these and a column of 300 the card is 370 high; beyond the room, the body scrolls.
    const int chrome = card_->layout()->totalSizeHint().height() - body_->sizeHint().height();
    const int height = std::min(room, chrome + column);
    card_->setGeometry((window->width() - width) / 2, (window->height() - height) / 2, width, height);
}

void WorkspacePanel::scrollToTop()
{
    body_->verticalScrollBar()->setValue(0);
}

// Moves the focus from a control inside the panel to the panel itself before that control is
// hidden, since Qt would otherwise pass it on to some other widget. Focus outside the panel is
// left alone.
void WorkspacePanel::releaseFocus()
{
    QWidget *focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
}

void WorkspacePanel::giveFocusBack(const QPointer<QWidget> &opener)
{
    // The opener may have been deleted, hidden or disabled while the page was open; the focus then
    // stays where it is.
    if (opener && opener->isVisible() && opener->isEnabled()) opener->setFocus(Qt::OtherFocusReason);
}

bool WorkspacePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    if (watched == pageColumn_ && event->type() == QEvent::LayoutRequest) place();
    return QWidget::eventFilter(watched, event);
}

void WorkspacePanel::paintEvent(QPaintEvent *)
{
    QColor barrier(Qt::black);
    barrier.setAlphaF(kBarrierOpacity);
    QPainter(this).fillRect(rect(), barrier);
}

void WorkspacePanel::mousePressEvent(QMouseEvent *event)
{
    // The barrier takes every press so nothing behind it reacts; presses on the card stay there.
    event->accept();
    if (!card_->geometry().contains(event->position().toPoint())) dismiss();
}

void WorkspacePanel::wheelEvent(QWheelEvent *event)
{
    // Kept from the page behind the barrier.
    event->accept();
}

void WorkspacePanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    dismiss();
}

bool WorkspacePanel::focusNextPrevChild(bool next)
{
    // Tab moves among the panel's own controls and never to the window behind it.
    QWidget *start = QApplication::focusWidget();
    // With the focus outside the panel, the search starts from the panel itself.
    if (!start || (start != this && !isAncestorOf(start))) start = this;
    QWidget *candidate = start;
    // The focus chain is a ring, so the walk ends back at its start. Pages lower in the stack are
    // hidden and fail the visibility test.
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) && candidate->isVisible() &&
            candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    // True even when no control was found, so Qt does not look for a target outside the panel.
    return true;
}

namespace {

// The pages' panels: the shell's own, over the window of the page that opens one.
class ShellPanels final : public WorkspacePanels {
public:
    QCoro::Task<> open(QWidget *context, QString title, QWidget *child, JournalController *controller,
                       PanelCloseCheck mayClose) override;
    void close(QWidget *content) override;
};

QCoro::Task<> ShellPanels::open(QWidget *context, QString title, QWidget *child,
                                JournalController *controller, PanelCloseCheck mayClose)
{
    PanelScope *scope = context ? findScope<PanelScope>(context) : nullptr;
    // A page opened from inside an open panel joins that panel's stack; the panel keeps the
    // controller and close check it was created with.
    if (scope && scope->panel() && !scope->panel()->isClosed()) {
        co_await scope->panel()->open(std::move(title), child);
        co_return;
    }
    QWidget *window = context ? context->window() : nullptr;
    if (!window) {
        // No panel takes the child in this case, so one without a parent is deleted here before
        // the failure is reported.
        if (child && !child->parent()) delete child;
        throw std::invalid_argument("a workspace panel needs a view inside a window");
    }
    auto *panel = new WorkspacePanel(std::move(title), child, controller, std::move(mayClose), window);
    // Waits on a copy of the panel's Completion, because the panel deletes itself after closing.
    co_await untilComplete(panel->closed());
}

void ShellPanels::close(QWidget *content)
{
    PanelScope *scope = content ? findScope<PanelScope>(content) : nullptr;
    if (scope && scope->panel() && !scope->panel()->isClosed()) startDetached(scope->panel()->close());
}

// Registered as the library loads, so a page opens the shell's panels inside a workspace or not.
ShellPanels shellPanels;
// The constant exists for its initialiser, which registers the object. It must stay below
// shellPanels, as globals in one source file are initialised in order.
const bool kPanelsRegistered = (registerWorkspacePanels(&shellPanels), true);

} // namespace

} // namespace ambrel

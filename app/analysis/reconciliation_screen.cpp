/*
 * Lists reconciliation items a page at a time and opens an editor for the one clicked. load
 * fetches the page at offset_ into listing_, and showListing rebuilds the counts and rows from it,
 * or shows the load error in place of the content. Closing the editor loads the same offset again,
 * so the list follows what was saved. refreshView switches the buttons and rows off while a
 * request runs, and it must find the widgets that build creates.
 */
#include "analysis/reconciliation_screen.h"

#include "analysis/reconciliation_editor.h"
#include "analysis/reconciliation_history.h"
#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/wallet_requests.h"
#include "ui/feature_parts.h"
#include "ui/icon_view.h"
#include "ui/notice.h"
#include "ui/open_workspace_panel.h"
#include "ui/section_load_error.h"
#include "ui/styled_text.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// A free coroutine whose arguments are copied into its frame, so it doesn't depend on the click
// handler that started it. If the context widget is already gone, no history widget is created. No
// activity id is passed, so the history covers every activity.
QCoro::Task<> openAuditHistory(QPointer<QWidget> context, JournalController *controller)
{
    if (context)
        co_await openWorkspacePanel(context, QStringLiteral("Reconciliation audit history"),
                                    new ReconciliationHistory(*controller), controller);
}

// One item: its kind and amount, its time and status, and a chevron.
QToolButton *itemRow(const boost::json::object &item, QWidget *parent)
{
    auto *row = new QToolButton(parent);
    // refreshView finds the rows by this name, so a change here must be made there too.
    row->setObjectName(QStringLiteral("reconciliationItem"));
    row->setAutoRaise(true);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A tool button works out its size hint from its own text and icon, not from a layout placed
    // inside it, so the height for the two lines of text has to be set.
    row->setMinimumHeight(60);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const ReconciliationItem shown(item);
    const QString title = shown.title();
    auto *titleText = new StyledText(title, TextRole::bodyLarge, row);
    titleText->setObjectName(QStringLiteral("reconciliationItemTitle"));
    texts->addWidget(titleText);
    auto *subtitle = new StyledText(shown.subtitle(), TextRole::bodySmall, row);
    subtitle->setObjectName(QStringLiteral("reconciliationItemSubtitle"));
    setTone(subtitle, PaletteRole::muted);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(new IconView(QStringLiteral("chevron_right"), 24, PaletteRole::muted, row));
    // The button has no text of its own, only child widgets, so a screen reader needs the title
    // given here.
    row->setAccessibleName(title);
    return row;
}

} // namespace

ReconciliationState::ReconciliationState(JournalController &controller, QWidget *parent)
    : FeatureState(parent), controller_(controller)
{
    build();
    refreshView();
    startDetached(load());
}

void ReconciliationState::build()
{
    setObjectName(QStringLiteral("reconciliationState"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    loadError_ = new SectionLoadError(this);
    loadError_->hide();
    outer->addWidget(loadError_);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto *layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StyledText(QStringLiteral("Reconcile history"), TextRole::titleMedium));
    layout->addWidget(new Notice(QStringLiteral(
        "Use receipts or statements to document missing purchase costs or net proceeds. Preview the effect "
        "before saving. Entries remain labeled as user-entered; original Coinbase records stay unchanged.")));
    auto *bar = new QHBoxLayout;
    refresh_ = featureButton(QStringLiteral("Refresh"), QStringLiteral("reconciliationRefresh"),
                             ButtonVariant::text);
    connect(refresh_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    auto *audit = featureButton(QStringLiteral("Audit history"), QStringLiteral("reconciliationAudit"),
                                ButtonVariant::text);
    // The audit click hands this guarded pointer to openAuditHistory, which tests it before
    // opening the panel.
    const QPointer<QWidget> self(this);
    JournalController *controller = &controller_;
    connect(audit, &QPushButton::clicked, this,
            [self, controller] { startDetached(openAuditHistory(self, controller)); });
    bar->addWidget(refresh_);
    bar->addWidget(audit);
    bar->addStretch();
    layout->addLayout(bar);
    notices_ = new QVBoxLayout;
    notices_->setSpacing(8);
    layout->addLayout(notices_);
    counts_ = new StyledText(QString(), TextRole::bodyMedium);
    counts_->setObjectName(QStringLiteral("reconciliationCounts"));
    layout->addWidget(counts_);
    items_ = new QVBoxLayout;
    items_->setSpacing(4);
    layout->addLayout(items_);
    auto *paging = new QHBoxLayout;
    previous_ = featureButton(QStringLiteral("Previous"), QStringLiteral("reconciliationPrevious"),
                              ButtonVariant::outlined);
    connect(previous_, &QPushButton::clicked, this, &ReconciliationState::previous);
    next_ =
        featureButton(QStringLiteral("Next"), QStringLiteral("reconciliationNext"), ButtonVariant::outlined);
    connect(next_, &QPushButton::clicked, this, &ReconciliationState::next);
    paging->addWidget(previous_);
    paging->addWidget(next_);
    paging->addStretch();
    layout->addLayout(paging);
    // Runs last because showListing writes to loadError_, content_, counts_ and items_, which must
    // all exist by now.
    showListing();
}

std::int64_t ReconciliationState::total() const
{
    // Zero until a page has arrived, which keeps Next disabled during the first load.
    return listing_ ? listing_->total : 0;
}

void ReconciliationState::showListing()
{
    retireLayoutItems(items_);
    // Stands in for the page before the first answer, so the counts and visibility below need no
    // separate case.
    const ReconciliationPage none;
    const ReconciliationPage &page = listing_ ? *listing_ : none;
    loadError_->setVisible(!page.shownShape);
    content_->setVisible(page.shownShape);
    counts_->setText(QString::number(page.missingCount) + QStringLiteral(" missing · ") +
                     QString::number(page.enteredCount) + QStringLiteral(" entered · ") +
                     QString::number(page.staleCount) + QStringLiteral(" stale"));
    // Stops before the empty-page notice, so the list doesn't claim to have no missing values
    // while the first page is still on its way.
    if (!listing_ || !page.shownShape) return;
    const std::vector<boost::json::object> &rows = page.items;
    const QPointer<ReconciliationState> self(this);
    for (const boost::json::object &item : rows) {
        QToolButton *row = itemRow(item, content_);
        // The item is captured by value because the row can outlast the listing_ it was built
        // from. The busy check also covers a click that arrives after a request has started.
        connect(row, &QToolButton::clicked, this, [self, item] {
            if (self && !self->busy()) startDetached(self->edit(item));
        });
        items_->addWidget(row);
    }
    if (rows.empty()) {
        auto *empty = new Notice(QStringLiteral("No missing values or saved entries on this page."));
        empty->setObjectName(QStringLiteral("reconciliationEmpty"));
        items_->addWidget(empty);
    }
    // The new rows start out enabled and the total may have changed, so the busy state and the
    // paging buttons are applied again.
    refreshView();
}

void ReconciliationState::refreshView()
{
    // refresh_ stands for the whole of build, yet the other widgets used here are created after
    // it. Nothing in build may therefore call this before previous_, next_ and items_ are set.
    if (!refresh_) return;
    refresh_->setEnabled(!busy());
    showNotices(notices_, *this);
    previous_->setEnabled(!busy() && offset_ != 0);
    // With a total of 250 and pages of 100, offsets 0 and 100 enable Next, and 200 disables it
    // because 300 is past the total.
    next_->setEnabled(!busy() && offset_ + kReconciliationPageSize < total());
    // The layout can also hold the empty-page notice, which the name test leaves alone.
    for (int i = 0; i < items_->count(); ++i)
        if (QWidget *row = items_->itemAt(i)->widget(); row && row->objectName() == "reconciliationItem")
            row->setEnabled(!busy());
}

void ReconciliationState::previous()
{
    if (busy() || offset_ == 0) return;
    // Offset 200 becomes 100, and the lower bound keeps the offset from going negative.
    offset_ = std::max(0, offset_ - kReconciliationPageSize);
    refreshView();
    startDetached(load());
}

void ReconciliationState::next()
{
    if (busy()) return;
    offset_ += kReconciliationPageSize;
    // Runs before the load so that the buttons reflect the new offset at once.
    refreshView();
    startDetached(load());
}

// Takes the item by value because the coroutine stays suspended while the panel is open, and by
// then the clicked row and its captured copy may be gone.
QCoro::Task<> ReconciliationState::edit(boost::json::object item)
{
    const QPointer<ReconciliationState> self(this);
    co_await openWorkspacePanel(this, QStringLiteral("Document a value"),
                                new ReconciliationEditor(controller_, std::move(item)), &controller_);
    // The list itself may have been deleted while the panel was open.
    if (!self) co_return;
    co_await load();
}

QCoro::Task<> ReconciliationState::load()
{
    // Kept as a local because the coroutine lambda reads this from the lambda object, which has to
    // last until run finishes.
    const auto steps = [this]() -> QCoro::Task<> {
        const QPointer<ReconciliationState> self(this);
        ReconciliationPage reply = co_await reconciliationPage(controller_, offset_);
        // Checked before listing_ is written, since the widget can be deleted during the request.
        if (!self) co_return;
        listing_ = std::move(reply);
        showListing();
    };
    co_await run(steps);
}

ReconciliationScreen::ReconciliationScreen(JournalController &controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reconciliationScreen"));
    state_ = new ReconciliationState(controller);
    holdInPanel(*this, state_)->addStretch();
}

} // namespace ambrel

/*
 * Shows a page of closed trades or open positions with search, filters, paging and an inspector
 * for the chosen one. User actions change state_, and refreshView() builds state_ and the
 * controller's journal data into build_, from which the table, pager, section buttons and
 * inspector are set. Signals for changed data run the same rebuild, so the controls are kept in
 * step from one place and have to exist before it first runs. Editors, details and dialogs are
 * coroutines that may outlast the page: they hold a QPointer to it and test it after a wait before
 * using members again.
 */
#include "journal/journal_list.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/heap_release.h"
#include "core/tasks.h"
#include "journal/compact_trade_table.h"
#include "journal/open_position_details.h"
#include "journal/trade_inspector.h"
#include "journal/trade_notes_scope.h"
#include "ui/auth_field.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/journal_scope_bar.h"
#include "ui/navigation_scope.h"
#include "ui/open_workspace_panel.h"
#include "ui/palette.h"
#include "ui/snack_bar.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace ambrel {
namespace {

// kDone shares the value of QDialog::Rejected, so closing the filter dialog with Escape or the
// window button counts as Done. kSaveView is 2 to stay apart from Rejected (0) and Accepted (1).
enum DialogAnswer { kDone = QDialog::Rejected, kSaveView = 2 };

// The first string of a pair is the value kept in the state, the second the label. The neutral
// choice "all" is labelled "Side", so the unfiltered select reads as its own caption.
const SelectOptions kSides{{QStringLiteral("all"), QStringLiteral("Side")},
                           {QStringLiteral("long"), QStringLiteral("Long")},
                           {QStringLiteral("short"), QStringLiteral("Short")}};
const SelectOptions kSorts{{QStringLiteral("recent"), QStringLiteral("Newest first")},
                           {QStringLiteral("oldest"), QStringLiteral("Oldest first")}};

// Marks a section button as the current one or not. The colours come from the palette of
// `context`, so the call has to be repeated after a palette change.
void tint(QAbstractButton *button, bool on, const QWidget *context)
{
    const AppPalette palette = AppPalette::of(context);
    // The tint laid on the surface beforehand: a translucent fill is drawn solid under Fusion,
    // which hides the label of the same colour.
    const QColor fill = blend(palette.accent(), palette.surface(), palette.dark() ? 0.25 : 0.14);
    // The sheet uses %1 twice, and arg() fills both places with the accent colour; %2 takes the
    // blended fill.
    const QString sheet = on ? QStringLiteral("color: %1; border-color: %1; background-color: %2;")
                                   .arg(palette.accent().name(), fill.name())
                             : QStringLiteral("color: %1;").arg(palette.ink().name());
    // Set only when it differs: a new sheet re-polishes the button, which sends another palette change.
    if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
}

// Makes a frameless area that scrolls vertically only. The content is resized to the viewport, so
// it has to fit its width: what is wider is cut off with no bar to reach it. `content` may be null
// when the caller sets the widget later, as the card and the inspector do.
QScrollArea *scrollArea(QWidget *content, QWidget *parent = nullptr)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (content) scroll->setWidget(content);
    return scroll;
}

// One line for each issue, "symbol: message". A missing field becomes empty text, so an issue
// without a symbol reads ": message" and is still listed.
QString issueTooltip(const RecordRefs &issues)
{
    QStringList lines;
    for (const auto *issue : issues)
        lines << recordText(*issue, "symbol").value_or(QString()) + QStringLiteral(": ") +
                     recordText(*issue, "message").value_or(QString());
    return lines.join(QLatin1Char('\n'));
}

// Wall-clock time, so the value can repeat or go back when the system clock is set. saveView()
// uses it for its keys when no clock was given to the page.
qint64 microsecondsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The review steps through the rows where they are held; only the trade on show is copied.
TradeQueue queueOf(const TradeList &rows)
{
    return TradeQueue(rows.owner, rows.items);
}

} // namespace

JournalList::JournalList(JournalController &controller, QString section,
                         std::function<QCoro::Task<bool>()> scopeGuard, QWidget *parent)
    : QWidget(parent), controller_(&controller), pageSection_(section), state_(section)
{
    setObjectName(QStringLiteral("journalList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The parts are made inside the page where they can be: a widget moved into another parent is
    // styled again, its whole tree.
    layout->addWidget(buildSectionRow());
    // The bar starts without currency choices; refreshView() supplies them, since they come from
    // the build.
    scopeBar_ = makeJournalScopeBar(controller, std::move(scopeGuard), {});
    layout->addWidget(scopeBar_);
    issues_ = new StyledText(QString(), TextRole::bodyMedium, this);
    issues_->setObjectName(QStringLiteral("sourceIssues"));
    layout->addWidget(issues_);

    // The stretch factors 9 and 11 share the row at about 45 to 55 per cent: of 1000 px, less the
    // 12 px gap, roughly 445 go to the list and 543 to the inspector. While the inspector area is
    // hidden, the card takes the whole width.
    auto *body = new QHBoxLayout;
    layout->addLayout(body, 1);
    body->setSpacing(12);
    body->addWidget(buildCard(), 9);
    inspectorScroll_ = scrollArea(nullptr, this);
    inspectorScroll_->setObjectName(QStringLiteral("inspectorScroll"));
    body->addWidget(inspectorScroll_, 11);

    // Session, journal data and saved documents each trigger a full rebuild. The connections have
    // the page as receiver, so Qt drops them when it is destroyed.
    connect(&controller.session(), &ControllerSession::changed, this, &JournalList::refreshView);
    connect(&controller.journalData(), &JournalData::changed, this, &JournalList::refreshView);
    connect(&controller.documents(), &WorkspaceDocuments::changed, this, &JournalList::refreshView);
    // Has to come last: the rebuild uses the section buttons, scope bar, card controls and
    // inspector area without testing them for null.
    refreshView();
}

// The row only changes state_.section, through filter(). Which button looks pressed is decided in
// refreshView(), so the tint follows the state also when something other than a click changed it.
QWidget *JournalList::buildSectionRow()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    closedButton_ = new QPushButton(QStringLiteral("Closed"));
    openButton_ = new QPushButton(QStringLiteral("Open"));
    for (auto *button : {closedButton_, openButton_}) {
        setButtonVariant(button, ButtonVariant::outlined);
        button->setCursor(Qt::PointingHandCursor);
        layout->addWidget(button);
    }
    layout->addStretch();
    connect(closedButton_, &QPushButton::clicked, this,
            [this] { filter([](JournalListState &state) { state.section = QStringLiteral("closed"); }); });
    connect(openButton_, &QPushButton::clicked, this,
            [this] { filter([](JournalListState &state) { state.section = QStringLiteral("open"); }); });
    return row;
}

// Builds the controls, the rows and the pager as empty shells. Their contents and enabled states
// are set by refreshView(), so nothing here reads build_.
QWidget *JournalList::buildCard()
{
    auto *card = new Glass(nullptr, QMargins(12, 12, 12, 12), this);
    card->setObjectName(QStringLiteral("journalCard"));
    auto *content = new QWidget(card);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("journalSearch"));
    search_->setPlaceholderText(QStringLiteral("Search trades..."));
    search_->addAction(materialIcon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    controls->addWidget(search_, 1);
    side_ = new PdfSelect(QStringLiteral("Side"), state_.side, 110, kSides, [this](QString side) {
        filter([&side](JournalListState &state) { state.side = side; });
    });
    controls->addWidget(side_);
    filtersButton_ = new QToolButton;
    filtersButton_->setObjectName(QStringLiteral("tradeFilters"));
    filtersButton_->setToolTip(QStringLiteral("Trade filters and views"));
    filtersButton_->setAutoRaise(true);
    filtersButton_->setCursor(Qt::PointingHandCursor);
    controls->addWidget(filtersButton_);
    layout->addLayout(controls);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString &text) {
        // refreshView() may write state_.search back into the field, which emits textChanged
        // again. The comparison ends that round: the text then equals the state, and no second
        // filter change resets the page and selection.
        if (text != state_.search) filter([&text](JournalListState &state) { state.search = text; });
    });
    connect(filtersButton_, &QToolButton::clicked, this, [this] { startDetached(showFilters()); });

    rowsScroll_ = scrollArea(nullptr, content);
    auto *rows = new QWidget(rowsScroll_->viewport());
    table_ = new CompactTradeTable(controller_->journalData(), rows);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->addWidget(table_);
    // The stretch below the table takes the spare height, so a page with few rows stays at the top
    // rather than being spread over the viewport.
    rowsLayout->addStretch();
    rowsScroll_->setWidget(rows);
    rowsScroll_->setObjectName(QStringLiteral("journalRows"));
    layout->addWidget(rowsScroll_, 1);

    pager_ = new QWidget(content);
    auto *pager = new QHBoxLayout(pager_);
    pager->setContentsMargins(0, 0, 0, 0);
    pagerText_ = new QLabel;
    pagerText_->setObjectName(QStringLiteral("pagerText"));
    pager->addWidget(pagerText_, 1);
    previous_ = new QToolButton;
    previous_->setIcon(materialIcon(QStringLiteral("chevron_left")));
    previous_->setToolTip(QStringLiteral("Previous trades"));
    previous_->setAccessibleName(QStringLiteral("Previous trades"));
    next_ = new QToolButton;
    next_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    next_->setToolTip(QStringLiteral("Next trades"));
    next_->setAccessibleName(QStringLiteral("Next trades"));
    for (auto *button : {previous_, next_}) {
        button->setAutoRaise(true);
        pager->addWidget(button);
    }
    connect(previous_, &QToolButton::clicked, this, [this] { turnPage(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { turnPage(1); });
    layout->addWidget(pager_);
    card->setChild(content);
    return card;
}

// Both limits have to hold: 800 px at a text scale of 1.3 is wide, while 900 px at 1.5 is narrow,
// because larger text needs more room for the two columns.
bool JournalList::wide() const
{
    return width() >= kWideFrom && textScaleFactor() <= kWideTextScale;
}

// Looks the store up from the page's present place among the widgets, so the answer can change
// when the page is moved, and it can be null. Changes of the store come back through
// refreshLater() rather than refreshView().
DeviceNotes *JournalList::notes()
{
    return TradeNotesScope::of(this, &JournalList::refreshLater);
}

// The store also notifies while the shell tears down around the page; the page follows once the event loop
// turns.
void JournalList::refreshLater()
{
    refreshSoon_.request();
}

// Callers capture their new value by reference in `change`, so it has to be used up within this
// call and not stored. The rebuild follows at once, so build_ matches the new state when this
// returns.
void JournalList::filter(const std::function<void(JournalListState &)> &change)
{
    state_.filter(change);
    refreshView();
}

// Counts from build_.page, the page on screen, and not from state_.page: with page 3 shown, -1
// asks for page 2. There is no range check here; the buttons that call it are disabled by
// refreshView() when there is no such page.
void JournalList::turnPage(int delta)
{
    state_.page = build_.page + delta;
    refreshView();
}

// In the narrow layout the row is copied into the editor and the selection stays as it was. In the
// wide layout only the key is stored, and the rebuild finds the record by it, so no reference to a
// row is kept across a change of the data.
void JournalList::select(const TradeRecord &row)
{
    if (!wide()) {
        startDetached(openEditor(toJsonObject(row)));
        return;
    }
    state_.selectedKey = tradeKey(row);
    refreshView();
}

void JournalList::refreshView()
{
    // A page that is parked or has lost its controller keeps its last build. The notifications
    // skipped meanwhile are made up for by catchUp() or startAgain(), which rebuild from the
    // current data.
    if (!controller_ || parked()) return;
    // Recorded only once a build really goes ahead. An early return leaves the value as it was, so
    // showEvent() can still see that the view is out of date.
    builtNotes_ = QPointer<DeviceNotes>(notes());
    build_ = state_.build(JournalSources::of(controller_->journalData()));
    // The previous answer's indexes are freed on a worker, not in this turn of the event loop.
    if (auto replaced = state_.takeReplaced(); !replaced.empty()) freeOnWorker(this, std::move(replaced));
    const bool open = state_.open();
    const bool isWide = wide();
    // resizeEvent() compares this with the current width to tell whether the layout has to switch.
    builtWide_ = isWide;

    tint(closedButton_, !open, this);
    tint(openButton_, open, this);
    setJournalScopeCurrency(
        scopeBar_,
        JournalCurrencyChoice{build_.currencies, build_.effectiveCurrency, [this](QString currency) {
                                  filter([&currency](JournalListState &state) { state.currency = currency; });
                              }});
    issues_->setVisible(!build_.issues.empty());
    issues_->setText(QStringLiteral("%1 trades have source data issues").arg(build_.issues.size()));
    issues_->setToolTip(issueTooltip(build_.issues));
    setTone(issues_, PaletteRole::warning);

    // Written only when it differs, because setText() moves the cursor to the end and would
    // disturb somebody typing in the middle of the text.
    if (search_->text() != state_.search) search_->setText(state_.search);
    side_->setValue(state_.side);
    // The tag filter counts for closed trades only. A tag left over in the state does not light
    // the filter icon while open positions are shown.
    const bool tagOn = !open && !state_.tag.isEmpty();
    filtersButton_->setIcon(
        materialIcon(QStringLiteral("tune"), tagOn ? PaletteRole::accent : PaletteRole::secondaryInk));

    CompactTradeTableConfig config;
    config.rows = build_.pageRows;
    config.onSelect = [this](const TradeRecord &row) { select(row); };
    // No row is highlighted in the narrow layout, since there is no inspector beside the list for
    // the highlight to refer to.
    if (isWide && build_.selected) config.selectedKey = tradeKey(*build_.selected);
    config.open = open;
    config.noMatch = build_.noMatch();
    config.showAccountName = state_.showAccountName;
    config.showOpenedTime = !open && state_.showOpenedTime;
    config.showStrategyTags = !open && state_.showStrategyTags;
    table_->setConfig(std::move(config));
    // Section and page make one key, such as "closed2". The list jumps to the top only when that
    // key changes; a rebuild after new data or a changed note leaves the reader's scroll position
    // alone.
    const QString place = state_.section + QString::number(build_.page);
    if (place != shownPlace_) rowsScroll_->verticalScrollBar()->setValue(0);
    shownPlace_ = place;

    pager_->setVisible(build_.hasPager());
    pagerText_->setText(build_.pagerText());
    previous_->setEnabled(build_.hasPrevious());
    next_->setEnabled(build_.hasNext());
    // Runs after build_ and the notes have been renewed, because the inspector is chosen from
    // build_.selected.
    refreshInspector();
}

// Makes an inspector that takes up the trade's unsaved note text, if there is some, and reports
// later edits back into state_.drafts. As the drafts are kept by trade key in the page and not in
// the widget, they survive the choice of another trade. The result has no parent when none is
// given, and the caller has to place it.
PdfTradeInspector *JournalList::makeInspector(const boost::json::object &trade,
                                              std::function<void()> onOpenDetails, QWidget *parent)
{
    const QString key = tradeKey(trade);
    // contains() is tested first so that a draft emptied by the user, an empty string, stays
    // distinct from no draft at all, which is nullopt.
    const auto draft =
        state_.drafts.contains(key) ? std::optional<QString>(state_.drafts.value(key)) : std::nullopt;
    QPointer<JournalList> self(this);
    // An inspector in the editor panel is not a child of the page and may report after it is gone,
    // hence the guard. nullopt ends the draft; other text replaces it.
    auto onDraft = [self, key](std::optional<QString> text) {
        if (!self) return;
        if (text)
            self->state_.drafts.insert(key, *text);
        else
            self->state_.drafts.remove(key);
    };
    return new PdfTradeInspector(controller_->journalData(), controller_->session(), controller_->requests(),
                                 trade, state_.open(), notes(), draft, onDraft, std::move(onOpenDetails),
                                 parent);
}

// Until the event loop deletes it, a dropped inspector is no longer the one shown: a rebuild before
// then (the next keystroke) must not update it with no trade.
void JournalList::dropInspector()
{
    if (!inspector_) return;
    inspectorScroll_->takeWidget();
    inspector_->hide();
    inspector_->deleteLater();
    inspector_ = nullptr;
}

// Keeps, replaces or removes the inspector beside the list. The same trade with the same presence
// of a notes store is updated in place; another trade gets a new widget; no selection or a narrow
// page drops the widget and hides its area.
void JournalList::refreshInspector()
{
    const bool show = wide() && build_.selected;
    inspectorScroll_->setVisible(show);
    const QString key = show ? tradeKey(*build_.selected) : QString();
    // A store that came or went gives the inspector its notes section anew.
    const bool sameNotes = inspector_ && bool(inspector_->noteForm()) == bool(notes());
    // Updating in place keeps the widget, and with it the focus and scroll position, through the
    // rebuilds that each search keystroke or data change causes.
    if (inspector_ && key == inspectorKey_ && sameNotes) {
        inspector_->update(toJsonObject(*build_.selected));
        return;
    }
    dropInspector();
    // Stored before the early return, so the key is empty while nothing is shown and the next
    // selection makes a new inspector.
    inspectorKey_ = key;
    if (!show) return;
    QPointer<JournalList> self(this);
    // Made inside the scroll area it goes in: a widget moved into another parent is styled again,
    // its whole tree.
    inspector_ = makeInspector(
        toJsonObject(*build_.selected),
        [self] {
            // The selection is read at the time of the click and not captured with the inspector,
            // which may have been updated with a newer record since it was made.
            if (!self || !self->build_.selected) return;
            startDetached(self->openDetails(toJsonObject(*self->build_.selected)));
        },
        inspectorScroll_->viewport());
    // The scroll area takes ownership here. dropInspector() therefore has to call takeWidget()
    // before it deletes the inspector on its own terms.
    inspectorScroll_->setWidget(inspector_);
    inspectorScroll_->verticalScrollBar()->setValue(0);
}

// The visit that left the page ended its filters, page, selection and drafts.
void JournalList::startAgain()
{
    // An inspector that held a draft starts again from the saved note.
    if (!state_.drafts.isEmpty()) {
        dropInspector();
        inspectorKey_.clear();
    }
    // Replaced only after the drafts were looked at above, as the new state has none.
    state_ = JournalListState(pageSection_);
    refreshView();
    // Both bars are set by hand: refreshView() scrolls the rows only when section or page changed,
    // and an inspector updated in place keeps its position.
    rowsScroll_->verticalScrollBar()->setValue(0);
    inspectorScroll_->verticalScrollBar()->setValue(0);
}

// Unlike startAgain(), this keeps filters, page, selection and drafts, and only brings the view up
// to the current data.
void JournalList::catchUp()
{
    refreshView();
}

void JournalList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the layout changes: at normal text scale 900 to 850 px does nothing, 820
    // to 790 px does. Before the first build builtWide_ is empty, which compares unequal to either
    // answer and so leads to a rebuild.
    if (builtWide_ != wide()) refreshView();
}

void JournalList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The notes scope is above the page only once the shell has placed it; a page made in its
    // place found it when it was built, and is not built again for it.
    if (!builtNotes_ || builtNotes_->data() != notes()) refreshView();
}

// The section buttons' tint is a style sheet of its own; it is made again in the new colours.
// Nothing is rebuilt here: the change is delivered to every widget of the page.
void JournalList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The buttons are null until the constructor has made them, and a change event can arrive
    // before that.
    if (event->type() != QEvent::PaletteChange || !openButton_ || !closedButton_) return;
    const bool open = state_.open();
    tint(closedButton_, !open, this);
    tint(openButton_, open, this);
}

// Shows the inspector in a panel and, if the user asked for details there, opens them after the
// panel has closed. The trade is taken by value because the journal's records may be replaced
// while the panel is open.
QCoro::Task<> JournalList::openEditor(boost::json::object trade)
{
    QPointer<JournalList> self(this);
    auto requested = std::make_shared<bool>(false);
    auto inspector = std::make_shared<QPointer<PdfTradeInspector>>();
    *inspector = makeInspector(trade, [requested, inspector] {
        *requested = true;
        if (*inspector) closeWorkspacePanel(*inspector);
    });
    co_await openWorkspacePanel(this, QStringLiteral("Trade editor"), *inspector, controller_);
    // Closing the panel in the ordinary way leaves the flag false, and nothing more opens.
    if (!self || !*requested) co_return;
    co_await openDetails(std::move(trade));
}

// A closed trade goes to the review, an open position to a panel of its own. The choice follows
// the section now shown, not a field of the trade.
QCoro::Task<> JournalList::openDetails(boost::json::object trade)
{
    QPointer<JournalList> self(this);
    if (!controller_) co_return;
    if (!state_.open()) {
        // The queue is made from the state's filtered rows and not from build_.pageRows, so
        // stepping through the review is not tied to the page on screen.
        co_await openTradeReview(this, *controller_, std::move(trade), queueOf(state_.filteredRows()));
        co_return;
    }
    const QString title =
        recordText(trade, "symbol").value_or(QString()) + QStringLiteral(" / Open position");
    co_await openWorkspacePanel(this, title,
                                new OpenPositionDetails(controller_->journalData(), controller_->session(),
                                                        controller_->requests(), controller_->api(), trade,
                                                        notes()),
                                controller_);
}

QCoro::Task<> JournalList::showFilters()
{
    // One filter dialog at a time: a second click while it is open returns here.
    if (filters_ || !controller_) co_return;
    QPointer<JournalList> self(this);
    // The dialog belongs to the window and not to the page, so the page's end does not delete it
    // by itself; the destroyed connection further down does that.
    auto *dialog = new QDialog(window());
    filters_ = dialog;
    dialog->setObjectName(QStringLiteral("tradeFiltersDialog"));
    dialog->setWindowTitle(QStringLiteral("Trade filters"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(340);
    auto *outer = new QVBoxLayout(dialog);
    outer->addWidget(new StyledText(QStringLiteral("Trade filters"), TextRole::titleLarge));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = scrollArea(content);
    outer->addWidget(scroll, 1);

    const bool closed = !state_.open();
    // Stays null for open positions, which have no tag select. The handlers below test it for that
    // reason.
    PdfSelect *tag = nullptr;
    if (closed) {
        SelectOptions tags{{QString(), QStringLiteral("All tags")}};
        for (const QString &option : build_.tags)
            tags.emplace_back(option, option);
        tag = new PdfSelect(QStringLiteral("Tag"), state_.tag, 300, tags, [this](QString value) {
            filter([&value](JournalListState &state) { state.tag = value; });
        });
        layout->addWidget(new QLabel(QStringLiteral("Tag")));
        layout->addWidget(tag);
    }
    layout->addWidget(new QLabel(QStringLiteral("Sort trades")));
    auto *sort =
        new PdfSelect(QStringLiteral("Sort trades"), state_.sort, 300, kSorts, [this](QString value) {
            filter([&value](JournalListState &state) { state.sort = value; });
        });
    layout->addWidget(sort);
    // Takes a pointer to the bool member that the box stands for. The switches change only what
    // the rows show, so they set the flag and rebuild without filter(), which would give up the
    // page and selection.
    const auto addSwitch = [this, layout](const QString &label, bool JournalListState::*flag) {
        auto *box = new QCheckBox(label);
        box->setChecked(state_.*flag);
        connect(box, &QCheckBox::toggled, this, [this, flag](bool on) {
            state_.*flag = on;
            refreshView();
        });
        layout->addWidget(box);
        return box;
    };
    addSwitch(QStringLiteral("Show account name"), &JournalListState::showAccountName);
    if (closed) {
        addSwitch(QStringLiteral("Show opened time"), &JournalListState::showOpenedTime);
        addSwitch(QStringLiteral("Show strategy tags"), &JournalListState::showStrategyTags);
    }
    if (!controller_->documents().views().empty()) {
        layout->addWidget(new Divider);
        for (const auto &view : controller_->documents().views()) {
            const boost::json::object *document = recordObject(view, "document");
            // Copied, since the click handler may run long after the loop, when the stored views
            // could have been replaced.
            const boost::json::object shown = document ? *document : boost::json::object();
            auto *button = new QPushButton(recordText(shown, "name").value_or(QString()));
            setButtonVariant(button, ButtonVariant::text);
            connect(button, &QPushButton::clicked, dialog, [this, shown, dialog] {
                state_.applyView(shown);
                refreshView();
                dialog->done(kDone);
            });
            layout->addWidget(button);
        }
    }
    layout->addStretch();

    auto *actions = new QHBoxLayout;
    auto *clear = new QPushButton(QStringLiteral("Clear filters"));
    setButtonVariant(clear, ButtonVariant::text);
    actions->addWidget(clear);
    actions->addStretch();
    // Saving is offered only once the documents have been loaded.
    if (controller_->documents().loaded()) {
        auto *save = new QPushButton(QStringLiteral("Save view"));
        setButtonVariant(save, ButtonVariant::text);
        // Only ends the dialog with its own answer. The name dialog opens after this one has
        // closed, so two modal dialogs are not stacked.
        connect(save, &QPushButton::clicked, dialog, [dialog] { dialog->done(kSaveView); });
        actions->addWidget(save);
    }
    auto *done = new QPushButton(QStringLiteral("Done"));
    setButtonVariant(done, ButtonVariant::filled);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, dialog, [dialog] { dialog->done(kDone); });
    actions->addWidget(done);
    outer->addLayout(actions);
    // The dialog's controls follow the page after every change.
    connect(clear, &QPushButton::clicked, dialog, [this, tag, sort] {
        state_.clearFilters();
        refreshView();
        if (tag) tag->setValue(state_.tag);
        sort->setValue(state_.sort);
    });
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
    // After the select has reported the choice (its own handler runs first), it shows what the
    // page now filters by.
    if (tag) connect(tag, &PdfSelect::activated, dialog, [this, tag] { tag->setValue(state_.tag); });
    connect(sort, &PdfSelect::activated, dialog, [this, sort] { sort->setValue(state_.sort); });
    dialog->resize(340, 460);

    QPointer<QDialog> kept(dialog);
    const int answer = co_await runDialog(dialog);
    // Scheduled before the page is tested, because the dialog has to go even if the page has not
    // survived the wait. `kept` is null if the dialog was deleted in the meantime.
    if (kept) kept->deleteLater();
    if (!self) co_return;
    // Cleared by hand: deleteLater() has not run yet, so the QPointer would still name the old
    // dialog and the next click on the filter button would be refused.
    filters_ = nullptr;
    if (answer == kSaveView) co_await saveView();
}

// Asks for a name and stores the current filters under a new key. A cancelled dialog or a name of
// blanks only ends it without a message.
QCoro::Task<> JournalList::saveView()
{
    QPointer<JournalList> self(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("saveViewDialog"));
    dialog->setWindowTitle(QStringLiteral("Save journal view"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new StyledText(QStringLiteral("Save journal view"), TextRole::titleLarge));
    layout->addWidget(new QLabel(QStringLiteral("View name")));
    auto *name = new QLineEdit;
    name->setObjectName(QStringLiteral("viewName"));
    name->setAccessibleName(QStringLiteral("View name"));
    limitLength(*name, 80);
    layout->addWidget(name);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    setButtonVariant(cancel, ButtonVariant::text);
    auto *save = new QPushButton(QStringLiteral("Save view"));
    setButtonVariant(save, ButtonVariant::filled);
    save->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, &QDialog::accept);

    QPointer<QDialog> kept(dialog);
    QPointer<QLineEdit> field(name);
    const int answer = co_await runDialog(dialog);
    // Read before the dialog is scheduled for deletion. A field that went with its dialog gives
    // empty text, which ends the save below.
    const QString text = field ? field->text().trimmed() : QString();
    if (kept) kept->deleteLater();
    if (!self || !controller_ || answer != QDialog::Accepted || text.isEmpty()) co_return;
    // The key comes from the time and not from the name, so two views called alike at different
    // moments get different keys. A clock fixed at 1000 gives "view_1000".
    const QString key = QStringLiteral("view_") + QString::number(clock_ ? clock_() : microsecondsNow());
    const boost::json::object document = journalViewDocument(text, state_);
    QPointer<JournalController> controller = controller_;
    // A failed save is caught here and told in the snack bar, with the failure's own message when
    // it has one. The page may be gone by then, so it is tested before the bar is looked up, and a
    // missing bar means no message.
    try {
        co_await controller->saveDocument(QStringLiteral("view"), key, document);
    } catch (const ApiFailure &failure) {
        if (self)
            if (SnackBar *bar = SnackBar::of(self)) bar->showMessage(failure.message);
    } catch (...) {
        if (self)
            if (SnackBar *bar = SnackBar::of(self)) bar->showMessage(kGenericFailure);
    }
}

} // namespace ambrel

/*
 * Shows one overview row for a closed trade or an open position and keeps it current. The
 * constructor makes the lasting parts once, placeParts() arranges them as a framed position card,
 * five columns or a stacked closed trade, and refreshView() writes the trade's values into them.
 * update() repeats the last two steps with a new config, so the widgets, the expanded flag and an
 * open note editor survive a rebuild. Notes come from the store found by notes(), whose changes
 * queue another refresh. Recording a note and opening the trade run as detached coroutines.
 */
#include "journal/quick_trade_row.h"

#include "core/controller.h"
#include "core/formatting.h"
#include "core/note_fields.h"
#include "core/tasks.h"
#include "journal/inline_note.h"
#include "journal/journal_format.h"
#include "journal/note_composer.h"
#include "journal/note_view.h"
#include "journal/open_position_details.h"
#include "journal/trade_notes_scope.h"
#include "journal/trade_views.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/navigation_scope.h"
#include "ui/open_workspace_panel.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// The trade's first saved voice note with a file.
std::optional<boost::json::object> voiceNoteOf(const QList<NoteRecord> &notes)
{
    // The order of the list decides which note wins when a trade has several. The match is
    // returned as its own object, so the caller can keep it after the list is gone.
    for (const NoteRecord &note : notes) {
        if (textIs(*note, "kind", u"audio") && isSavedNote(*note) && noteString(*note, "file")) return *note;
    }
    return std::nullopt;
}

// A null entry stands for a stretch: row({a, nullptr, b}) pushes b to the far edge. Adding a
// widget makes it a child of the new host, so the host must be placed in a layout by the caller.
QWidget *row(std::initializer_list<QWidget *> widgets, int spacing = 8)
{
    auto *host = new QWidget;
    auto *layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets) {
        if (widget)
            layout->addWidget(widget);
        else
            layout->addStretch();
    }
    return host;
}

// Takes the kept parts out of an old layout so deleting it leaves them alone.
void release(QWidget *from, QWidget *owner, const QList<QWidget *> &kept)
{
    for (QWidget *widget : kept) {
        // Only parts still inside the old content need moving. A part that was just made, such as
        // platform_ on the first switch to columns, already belongs to the row.
        if (widget && from->isAncestorOf(widget)) {
            widget->hide();
            widget->setParent(owner);
        }
    }
}

} // namespace

// The shares are stretch factors that add up to 108. With ignored widths and no minimums they
// alone set the columns: at 1120 px, the four gaps take 40 and leave 1080, so the trade column
// gets 230 and the result column 130. Different texts in two rows of equal width therefore can't
// shift their columns.
RecentTradeColumns::RecentTradeColumns(QWidget *trade, QWidget *platform, QWidget *closed, QWidget *result,
                                       QWidget *notes, QWidget *parent)
    : QWidget(parent), trade_(trade), result_(result)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const int shares[] = {23, 16, 18, 13, 38};
    QWidget *views[] = {trade, platform, closed, result, notes};
    for (int i = 0; i < 5; ++i) {
        // The old rules must be noted before the next two lines overwrite them, or giveBack()
        // would have nothing to restore.
        lent_.push_back({views[i], views[i]->sizePolicy(), views[i]->minimumWidth()});
        views[i]->setMinimumWidth(0);
        views[i]->setSizePolicy(QSizePolicy::Ignored, views[i]->sizePolicy().verticalPolicy());
        layout->addWidget(views[i], shares[i]);
    }
}

std::pair<int, int> RecentTradeColumns::needs() const
{
    return {trade_->sizeHint().width(), result_->sizeHint().width()};
}

void RecentTradeColumns::setWidths(int trade, int result)
{
    // A new minimum makes the layout run again, so a width already in place is left alone. With
    // the ignored policy, this minimum is what keeps the column from shrinking below its text.
    if (trade_->minimumWidth() != trade) trade_->setMinimumWidth(trade);
    if (result_->minimumWidth() != result) result_->setMinimumWidth(result);
}

void RecentTradeColumns::giveBack()
{
    // A view may have been deleted since it was lent, which its QPointer shows as null. Clearing
    // the list makes a second call do nothing, so it can't overwrite rules set later.
    for (const Lent &lent : lent_) {
        if (!lent.view) continue;
        lent.view->setSizePolicy(lent.policy);
        lent.view->setMinimumWidth(lent.minimumWidth);
    }
    lent_.clear();
}

RecentTradeColumns *QuickTradeRowState::columns() const
{
    // Null both before the first layout, when content_ is not set, and in the other two forms,
    // where content_ is a plain QWidget.
    return qobject_cast<RecentTradeColumns *>(content_);
}

QuickTradeRowState::QuickTradeRowState(QuickTradeRow config, QWidget *parent)
    : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("quickTradeRow"));
    outer_ = new QVBoxLayout(this);
    // The margins and the parts of the row's kind are chosen from config_.open here and not again
    // in update(). A config passed to update() must therefore have the same value of open as the
    // first one.
    outer_->setContentsMargins(config_.open ? QMargins(14, 12, 14, 12) : QMargins(0, 8, 0, 8));
    outer_->setSpacing(8);
    buildParts();
    placeParts();
    refreshView();
}

QString QuickTradeRowState::closingTime(const boost::json::object &trade)
{
    const std::optional<UtcTime> closed = recordTime(trade, "closed_at");
    if (!closed) return QStringLiteral("Time unavailable");
    // A missing closed_at and a time that can't be formatted both end in the same text, so the
    // time column is not left blank.
    return formatJournalTime(*closed, QStringLiteral("dd MMM · HH:mm"))
        .value_or(QStringLiteral("Time unavailable"));
}

// The parts every form shows, and those of the row's own kind: an open position's cells and
// "View position", or a closed trade's time. The parts of the five-column form only are made
// when the row first takes that form.
void QuickTradeRowState::buildParts()
{
    mic_ = new QToolButton(this);
    mic_->setObjectName(QStringLiteral("recordVoiceNote"));
    mic_->setIcon(materialIcon(QStringLiteral("mic")));
    mic_->setToolTip(QStringLiteral("Record voice note"));
    mic_->setAccessibleName(QStringLiteral("Record voice note"));
    mic_->setFixedSize(30, 30);
    connect(mic_, &QToolButton::clicked, this, [this] { startDetached(recordVoiceNote()); });

    identity_ = new QWidget(this);
    identity_->setCursor(Qt::PointingHandCursor);
    // A plain QWidget has no clicked signal, so eventFilter() turns a mouse release here into
    // opening the record.
    identity_->installEventFilter(this);
    auto *identity = new QVBoxLayout(identity_);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(2);
    // One line, cut with an ellipsis at whatever width the trade column leaves it.
    symbol_ = new StyledText;
    symbol_->setObjectName(QStringLiteral("quickSymbol"));
    symbol_->setFont(appFont(14 * textScaleFactor(), QFont::Bold));
    symbol_->setMaxLines(1);
    symbol_->setMinimumWidth(24);
    // Its line's own height, centred beside the badge.
    QSizePolicy symbolPolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // setSizePolicy() replaces the whole policy, and a fresh QSizePolicy has this flag off, so it
    // has to be turned on by hand.
    symbolPolicy.setHeightForWidth(true);
    symbol_->setSizePolicy(symbolPolicy);
    // The slots are empty hosts with fixed places in the layout. A refresh can swap the badge,
    // source line or voice note inside them without touching the parts around them.
    badgeSlot_ = new QWidget;
    new QHBoxLayout(badgeSlot_);
    badgeSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    identity->addWidget(row({symbol_, badgeSlot_, nullptr}));
    sourceSlot_ = new QWidget;
    new QVBoxLayout(sourceSlot_);
    sourceSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    identity->addWidget(sourceSlot_);

    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("quickResult"));
    result_->setFont(appFont(14 * textScaleFactor(), QFont::Bold));

    notesBlock_ = new QWidget(this);
    auto *notes = new QHBoxLayout(notesBlock_);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(6);
    voiceSlot_ = new QWidget;
    new QHBoxLayout(voiceSlot_);
    voiceSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    notes->addWidget(voiceSlot_);
    noteButton_ = new QPushButton;
    noteButton_->setObjectName(QStringLiteral("quickNoteButton"));
    setButtonVariant(noteButton_, ButtonVariant::text);
    notes->addWidget(noteButton_);
    notes->addStretch();
    connect(noteButton_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });

    // A closed row stops here, so its cells_ and viewPosition_ stay null and cellValues_ stays
    // empty. An open row has no time_ in turn. Code shared by both kinds has to check for this.
    if (!config_.open) {
        time_ = new StyledText(QString(), TextRole::bodySmall, this);
        time_->setObjectName(QStringLiteral("quickTime"));
        return;
    }
    viewPosition_ = new QPushButton(QStringLiteral("View position"), this);
    viewPosition_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    // Right-to-left layout puts the chevron after the text instead of before it.
    viewPosition_->setLayoutDirection(Qt::RightToLeft);
    setButtonVariant(viewPosition_, ButtonVariant::outlined);
    connect(viewPosition_, &QPushButton::clicked, this, [this] { startDetached(openRecord()); });

    cells_ = new QWidget(this);
    auto *cells = new QHBoxLayout(cells_);
    cells->setContentsMargins(0, 0, 0, 0);
    // refreshView() fills the cells by position, so this order and its list of values must change
    // together.
    for (const QString &label : {QStringLiteral("Size"), QStringLiteral("Entry"), QStringLiteral("Current"),
                                 QStringLiteral("Account")}) {
        auto *cell = new QWidget;
        auto *layout = new QVBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(new StyledText(label, TextRole::bodySmall));
        // Painted cut to the width the cell has now, so a resize cuts it again.
        auto *value = new StyledText;
        value->setObjectName(QStringLiteral("quickCellValue"));
        value->setFont(appFont(13 * textScaleFactor(), QFont::DemiBold));
        value->setMaxLines(1);
        value->setMinimumWidth(0);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(value);
        cellValues_ << value;
        cells->addWidget(cell, 1);
    }
}

// The platform and the chevron of a closed trade in the five-column form.
void QuickTradeRowState::buildColumnParts()
{
    // platform_ and chevron_ are made together, so one check covers both. They are kept, hidden,
    // when the row goes back to the stacked form.
    if (platform_) return;
    platform_ = new StyledText(QString(), TextRole::bodySmall, this);
    platform_->setMaxLines(1);
    chevron_ = new QToolButton(this);
    chevron_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    chevron_->setToolTip(QStringLiteral("Open trade details"));
    chevron_->setAutoRaise(true);
    connect(chevron_, &QToolButton::clicked, this, [this] { startDetached(openRecord()); });
}

void QuickTradeRowState::placeParts()
{
    // placedColumns_ is empty before the first call and so equals neither true nor false, which
    // lets the first layout through. After that, the parts move only when the form changes.
    if (placedColumns_ == config_.columns) return;
    placedColumns_ = config_.columns;
    if (!config_.open && config_.columns) buildColumnParts();
    QList<QWidget *> kept;
    // The casts give the list one element type. A null entry is a part that this kind of row lacks
    // or has not made yet.
    for (QWidget *part : {static_cast<QWidget *>(mic_), identity_, static_cast<QWidget *>(result_),
                          static_cast<QWidget *>(time_), static_cast<QWidget *>(platform_), notesBlock_,
                          static_cast<QWidget *>(chevron_), static_cast<QWidget *>(viewPosition_), cells_})
        if (part) kept << part;
    if (content_) {
        // The order matters. The size rules are restored while the old columns still hold them,
        // then the parts are moved out, and only then is the old content given up for deletion
        // along with whatever is still inside it.
        if (RecentTradeColumns *form = columns()) form->giveBack();
        release(content_, this, kept);
        content_->deleteLater();
    }
    // open is tested first, so a position gets this card whatever columns says.
    if (config_.open) {
        auto *pl = new QWidget;
        auto *label = new StyledText(QStringLiteral("Open P/L"), TextRole::bodySmall);
        auto *plLayout = new QVBoxLayout(pl);
        plLayout->setContentsMargins(0, 0, 0, 0);
        plLayout->setSpacing(0);
        plLayout->addWidget(label, 0, Qt::AlignRight);
        plLayout->addWidget(result_, 0, Qt::AlignRight);
        content_ = new QWidget;
        auto *layout = new QVBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(row({mic_, identity_, nullptr, pl}));
        layout->addWidget(new Divider(Qt::Horizontal, 9));
        layout->addWidget(cells_);
        layout->addWidget(new Divider(Qt::Horizontal, 9));
        layout->addWidget(row({notesBlock_, nullptr, viewPosition_}));
    } else if (config_.columns) {
        // platform_, time_ and result_ are lent directly and need their size rules back later. The
        // two hosts made by row() belong to the columns and go away with them.
        content_ = new RecentTradeColumns(row({mic_, identity_}), platform_, time_, result_,
                                          row({notesBlock_, chevron_}));
    } else {
        content_ = new QWidget;
        auto *layout = new QVBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(row({mic_, identity_, nullptr, result_}));
        QWidget *below = row({time_, notesBlock_});
        // 38 is the microphone button's fixed 30 plus the row spacing of 8, so the time starts
        // right under the symbol.
        below->layout()->setContentsMargins(38, 0, 0, 0);
        layout->addWidget(below);
    }
    // The content goes in at the top because the note editor and the store error may already be in
    // the layout and must stay below it.
    outer_->insertWidget(0, content_);
    for (QWidget *widget : kept) {
        // release() hid the parts it moved, so those used by the new form have to be shown again.
        // The others are still children of the row but in no layout, and would be drawn over it if
        // visible.
        if (content_->isAncestorOf(widget))
            showInPlace(widget);
        else
            widget->hide();
    }
}

void QuickTradeRowState::update(QuickTradeRow config)
{
    // placeParts() and refreshView() both read config_, so it has to be replaced first.
    config_ = std::move(config);
    placeParts();
    refreshView();
}

DeviceNotes *QuickTradeRowState::notes()
{
    // The lookup also names refreshLater() as the member to run on changes. It is repeated on each
    // call because the result can be null until the row has a scope above it.
    return TradeNotesScope::of(this, &QuickTradeRowState::refreshLater);
}

// The store also notifies while the window tears down around the row; the row follows once the event loop
// turns.
void QuickTradeRowState::refreshLater()
{
    refreshSoon_.request();
}

void QuickTradeRowState::setExpanded(bool expanded)
{
    // The flag only records the wish to edit. Without a usable store no editor appears, and a
    // later refresh opens it once the store is available.
    expanded_ = expanded;
    refreshView();
}

void QuickTradeRowState::refreshView()
{
    const boost::json::object &trade = config_.trade;
    const bool open = config_.open;
    symbol_->setText(recordText(trade, "symbol").value_or(QString()));
    symbol_->setToolTip(symbol_->text());
    // The badge and the source line are made again only when what they show changed.
    badge_ = showSideBadge(*badgeSlot_, badge_, recordText(trade, "direction").value_or(QString()));
    const TradeSource source =
        config_.controller ? tradeSource(config_.controller->journalData(), trade) : TradeSource{};
    const bool sourceShown = config_.controller && !config_.columns;
    const std::optional<TradeSource> sourceKey = sourceShown ? std::optional(source) : std::nullopt;
    // Comparing optionals covers a line that appears, one that disappears and one whose source
    // changed. The old label is retired first, so the slot holds one at a time.
    if (sourceKey != sourceShown_) {
        sourceShown_ = sourceKey;
        retireLayoutItems(sourceSlot_->layout());
        if (sourceShown) sourceSlot_->layout()->addWidget(new TradeSourceLabel(source, 1));
    }
    sourceSlot_->setVisible(!config_.columns);

    const boost::json::value &result = valueOrNull(trade, open ? "open_pnl" : "net_pnl");
    result_->setText(overviewResult(result, recordText(trade, "currency")));
    // A null result means there is no figure, so it is muted and not toned as a gain or loss.
    const PaletteRole tone = result.is_null() ? PaletteRole::muted : pnlRole(result);
    if (resultTone_ != tone) {
        resultTone_ = tone;
        setTone(result_, tone);
    }
    if (time_) time_->setText(closingTime(trade));

    // Once made, the platform text is kept current even while hidden, so it is right when the
    // columns return.
    if (platform_) {
        platform_->setText(source.platformName);
        platform_->setToolTip(source.accountLabel);
    }
    if (open) {
        const boost::json::value *entry = entryPrice(trade);
        const boost::json::value *current = currentPrice(trade);
        // Same order as the labels in buildParts(): size, entry, current price, account.
        const QString values[] = {valueText(valueOrNull(trade, "quantity")), valueText(orNull(entry)),
                                  valueText(orNull(current)), source.accountLabel};
        for (int i = 0; i < 4; ++i) {
            // A missing quantity shows as a dash in the narrow cell, while its tooltip still says
            // "Unavailable".
            const QString shown = values[i] == QLatin1String("Unavailable") ? QStringLiteral("—") : values[i];
            cellValues_[i]->setText(shown);
            cellValues_[i]->setToolTip(values[i]);
        }
    }

    DeviceNotes *store = notes();
    // A store that reports an error counts as no store for recording, playing and editing.
    const bool available = store && !store->error();
    mic_->setEnabled(available);
    refreshNotes(store, available);
}

void QuickTradeRowState::refreshNotes(DeviceNotes *store, bool available)
{
    // The written note is looked up even when the store has an error, so the button can still read
    // "Edit note" while disabled. The voice note is left out in that case.
    const QList<NoteRecord> records = store ? store->forTrade(config_.trade) : QList<NoteRecord>();
    const std::optional<boost::json::object> written = writtenNote(records);
    const std::optional<boost::json::object> voice = available ? voiceNoteOf(records) : std::nullopt;

    const QString voiceId = voice ? recordText(*voice, "id").value_or(QString()) : QString();
    // A view is kept as long as it shows the same note. If the id goes from "a" to "b", the old
    // view is retired here, the update below is skipped because voice_ is now null, and a new view
    // is made for "b".
    if (voice_ && (!voice || recordText(voice_->note(), "id").value_or(QString()) != voiceId)) {
        voice_->hide();
        voice_->deleteLater();
        voice_ = nullptr;
    }
    if (voice && voice_) voice_->update({store, *voice, true, false});
    if (voice && !voice_) {
        voice_ = new LocalNoteViewState({store, *voice, true, false});
        voiceSlot_->layout()->addWidget(voice_);
    }
    voiceSlot_->setVisible(bool(voice));

    noteButton_->setText(written ? QStringLiteral("Edit note") : QStringLiteral("Add note"));
    noteButton_->setIcon(materialIcon(expanded_ ? QStringLiteral("expand_less") : QStringLiteral("edit")));
    noteButton_->setEnabled(available);

    const bool editing = expanded_ && available;
    if (editing) {
        QPointer<QuickTradeRowState> self(this);
        LocalInlineNote config;
        config.notes = store;
        config.trade = config_.trade;
        // The editor may call this after the row is gone, so it holds a QPointer and not a bare
        // this.
        config.onClose = [self] {
            if (self) self->setExpanded(false);
        };
        config.existing = written;
        config.compact = true;
        if (editor_) {
            editor_->update(std::move(config));
        } else {
            editor_ = new LocalInlineNoteState(std::move(config));
            // Index 1 is right below the content and above the store error, which is added at the
            // end.
            outer_->insertWidget(1, editor_);
        }
    } else if (editor_) {
        editor_->hide();
        // Closing starts in the editor's own callback, so it must not be destroyed before that
        // call returns. Clearing the pointer at once lets the next refresh make a new editor.
        editor_->deleteLater();
        editor_ = nullptr;
    }
    const bool showError = !config_.open && expanded_ && store && store->error();
    if (showError && !storeError_) {
        storeError_ = new StyledText(QString(), TextRole::bodySmall, this);
        storeError_->setObjectName(QStringLiteral("quickStoreError"));
        outer_->addWidget(storeError_);
    }
    // The label is made on the first error and then reused, emptied and hidden when there is
    // nothing to report.
    if (!storeError_) return;
    storeError_->setText(showError ? *store->error() : QString());
    storeError_->setVisible(showError);
}

QCoro::Task<> QuickTradeRowState::recordVoiceNote()
{
    // The store is looked up again at the click, since its state may have changed after the last
    // refresh enabled the button.
    DeviceNotes *store = notes();
    if (!store || store->error()) co_return;
    co_await composeTradeNote(this, *store, config_.trade, std::nullopt, true);
}

QCoro::Task<> QuickTradeRowState::openRecord()
{
    QPointer<JournalController> controller = config_.controller;
    if (!controller) co_return;
    // The row can be updated or deleted while this coroutine waits, so the trade is copied and the
    // controller held in a QPointer of its own.
    const boost::json::object trade = config_.trade;
    if (!config_.open) {
        // No queue: the review walks the controller's current trades.
        co_await openTradeReview(this, *controller, trade);
        co_return;
    }
    const QString title =
        recordText(trade, "symbol").value_or(QString()) + QStringLiteral(" · Open position");
    co_await openWorkspacePanel(this, title,
                                new OpenPositionDetails(controller->journalData(), controller->session(),
                                                        controller->requests(), controller->api(), trade,
                                                        notes()),
                                controller);
}

void QuickTradeRowState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The notes scope is above the row only once its panel is placed in the window.
    refreshView();
}

bool QuickTradeRowState::eventFilter(QObject *watched, QEvent *event)
{
    // The release is acted on but not consumed, so identity_ still gets its normal handling.
    if (watched == identity_ && event->type() == QEvent::MouseButtonRelease) startDetached(openRecord());
    return QWidget::eventFilter(watched, event);
}

void QuickTradeRowState::paintEvent(QPaintEvent *)
{
    if (!config_.open) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppPalette::of(this).line(), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 px line is centred on its path, so the half pixel inset keeps it inside the widget: at a
    // width of 200 the path runs from 0.5 to 199.5 and the line covers 0 to 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace ambrel

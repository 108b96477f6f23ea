/*
 * Shows a trade's device notes in one widget: an inline editor for the written note, a bar per
 * voice recording and a short row per further text note. build() makes the fixed widgets once;
 * rebuild(), run at construction and on the store's changed signal, sorts the trade's notes into
 * these groups and matches the rows to them by note id. The sync steps settle the order, then
 * placeVoiceRows lays out the bars, which a resize can also trigger. The edit and record buttons
 * end in openComposer.
 */
#include "journal/trade_note_form.h"

#include "core/json.h"
#include "core/note_fields.h"
#include "core/tasks.h"
#include "journal/inline_note.h"
#include "journal/note_composer.h"
#include "journal/note_view.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// At this width or more "Record new" sits beside the newest bar: 410 gives beside, 409 puts it
// below.
constexpr int kBesideWidth = 410;

// The id keys the row maps and the shown order; a note without one yields an empty id.
QString idOf(const boost::json::object &note)
{
    return noteString(note, "id").value_or(QString());
}

// The button shows just an icon, so the tooltip doubles as its name for screen readers.
QToolButton *editButton(const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(materialIcon(QStringLiteral("edit")));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

// Empties a layout without deleting the widgets it held (they are moved, not rebuilt).
void takeAll(QLayout *layout)
{
    // Items are taken from the front until takeAt returns null. A nested line is emptied first and
    // then deleted as the item itself; for a widget the item is a mere wrapper, so the widget
    // stays with its parent.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *inner = item->layout()) takeAll(inner);
        delete item;
    }
}

} // namespace

// build() must come before rebuild(), which writes to the widgets it makes. The direct rebuild
// fills the rows at once instead of waiting for the first store change.
TradeNoteForm::TradeNoteForm(DeviceNotes &notes, boost::json::object trade, std::optional<QString> draftText,
                             std::function<void(std::optional<QString>)> onDraftChanged, QWidget *parent)
    : QWidget(parent), notes_(&notes), trade_(std::move(trade)), draftText_(std::move(draftText)),
      onDraftChanged_(std::move(onDraftChanged))
{
    setObjectName(QStringLiteral("tradeNoteForm"));
    build();
    connect(&notes, &DeviceNotes::changed, this, &TradeNoteForm::rebuild);
    rebuild();
}

LocalNoteViewState *TradeNoteForm::voiceNote(const QString &id) const
{
    const auto found = voiceRows_.constFind(id);
    return found == voiceRows_.constEnd() ? nullptr : found->view;
}

// The error text and content_ are siblings, so that rebuild can show one and hide the other.
// noRecording_ and recordNew_ get a parent here but no layout, since placeVoiceRows decides where
// they go.
void TradeNoteForm::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    storeError_ = new StyledText(QString(), TextRole::bodyMedium, this);
    storeError_->setObjectName(QStringLiteral("notesStoreError"));
    setTone(storeError_, PaletteRole::negative);
    outer->addWidget(storeError_);

    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QList<NoteRecord> notes = notes_ ? notes_->forTrade(trade_) : QList<NoteRecord>();
    editor_ = new LocalInlineNoteState(
        LocalInlineNote{notes_, trade_, {}, writtenNote(notes), false, draftText_, onDraftChanged_},
        content_);
    column->addWidget(editor_);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(new IconView(QStringLiteral("mic"), 18, PaletteRole::secondaryInk, content_));
    auto *title = new StyledText(QStringLiteral("Voice note"), TextRole::titleMedium, content_);
    heading->addWidget(title);
    heading->addStretch();
    column->addLayout(heading);

    voiceLayout_ = new QVBoxLayout;
    voiceLayout_->setSpacing(8);
    column->addLayout(voiceLayout_);
    noRecording_ = new StyledText(QStringLiteral("No recording yet"), TextRole::bodySmall, content_);
    noRecording_->setObjectName(QStringLiteral("noRecording"));
    setTone(noRecording_, PaletteRole::muted);
    recordNew_ = new QPushButton(materialIcon(QStringLiteral("fiber_manual_record"), PaletteRole::negative),
                                 QStringLiteral("Record new"), content_);
    recordNew_->setObjectName(QStringLiteral("recordNew"));
    recordNew_->setAccessibleName(QStringLiteral("Record voice note"));
    recordNew_->setIconSize(QSize(10, 10));
    setButtonVariant(recordNew_, ButtonVariant::outlined);
    // No existing note and a true flag ask for a new recording; the edit buttons pass their note
    // and false.
    connect(recordNew_, &QPushButton::clicked, this, [this] { openComposer(std::nullopt, true); });

    furtherLayout_ = new QVBoxLayout;
    furtherLayout_->setSpacing(6);
    column->addLayout(furtherLayout_);
    outer->addWidget(content_);
}

// A store error replaces the content with its text. If the store object is gone there is no error
// to show, and the rows stay as they were.
void TradeNoteForm::rebuild()
{
    const std::optional<QString> error = notes_ ? notes_->error() : std::nullopt;
    storeError_->setText(error.value_or(QString()));
    storeError_->setVisible(error.has_value());
    content_->setVisible(!error.has_value());
    if (!notes_ || error) return;

    const QList<NoteRecord> notes = notes_->forTrade(trade_);
    const std::optional<boost::json::object> written = writtenNote(notes);
    // The editor is updated, not replaced, so the widget being typed in survives a store change.
    editor_->update(LocalInlineNote{notes_, trade_, {}, written, false, draftText_, onDraftChanged_});

    const QString writtenId = written ? idOf(*written) : QString();
    QList<NoteRecord> voice;
    QList<NoteRecord> further;
    for (const NoteRecord &note : notes) {
        // Unsaved notes get no row, and the written note is left out because the editor already
        // has it.
        if (!isSavedNote(*note) || idOf(*note) == writtenId) continue;
        const std::optional<QString> kind = noteString(*note, "kind");
        // A recording needs a file to be listed; an audio note without one fails both tests and
        // gets no row.
        if (kind == u"audio" && noteString(*note, "file"))
            voice.append(note);
        else if (kind == u"text")
            further.append(note);
    }
    syncVoiceRows(voice);
    syncFurtherRows(further);
    placeVoiceRows(false);
}

// Matches the bars to the store by id. With a and b kept and the store giving c, a: c gets a new
// bar, a is updated in place, b is removed and voiceOrder_ becomes c, a. Placing them is left to
// placeVoiceRows.
void TradeNoteForm::syncVoiceRows(const QList<NoteRecord> &voice)
{
    QStringList order;
    for (const NoteRecord &note : voice) {
        const QString id = idOf(*note);
        order.append(id);
        auto found = voiceRows_.find(id);
        if (found == voiceRows_.end())
            voiceRows_.insert(id, makeVoiceRow(*note));
        else
            found->view->update(LocalNoteView{notes_, *note, false, true});
    }
    for (auto it = voiceRows_.begin(); it != voiceRows_.end();) {
        if (order.contains(it.key())) {
            ++it;
            continue;
        }
        // Deferred, because a click inside this very row may have led to the store change.
        it->row->deleteLater();
        it = voiceRows_.erase(it);
    }
    voiceOrder_ = order;
}

void TradeNoteForm::syncFurtherRows(const QList<NoteRecord> &further)
{
    QStringList order;
    for (const NoteRecord &note : further) {
        const QString id = idOf(*note);
        order.append(id);
        auto found = furtherRows_.find(id);
        if (found == furtherRows_.end()) found = furtherRows_.insert(id, makeFurtherRow(*note));
        // Refreshed for kept rows too, because the edit button reads this copy when clicked.
        found->note = *note;
        found->text->setText(recordText(*note, "text").value_or(QString()));
    }
    for (auto it = furtherRows_.begin(); it != furtherRows_.end();) {
        if (order.contains(it.key())) {
            ++it;
            continue;
        }
        it->row->deleteLater();
        it = furtherRows_.erase(it);
    }
    takeAll(furtherLayout_);
    for (const QString &id : order)
        furtherLayout_->addWidget(furtherRows_[id].row);
    furtherOrder_ = order;
}

TradeNoteForm::VoiceRow TradeNoteForm::makeVoiceRow(const boost::json::object &note)
{
    auto *row = new QWidget(content_);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto *view = new LocalNoteViewState(LocalNoteView{notes_, note, false, true}, row);
    line->addWidget(view, 1);
    QToolButton *edit = editButton(QStringLiteral("Edit recording note"), row);
    edit->setObjectName(QStringLiteral("editRecordingNote"));
    line->addWidget(edit, 0, Qt::AlignTop);
    // Takes the note from the view at click time rather than capturing the one the row was made
    // with.
    connect(edit, &QToolButton::clicked, this, [this, view] { openComposer(view->note(), false); });
    return {row, view};
}

TradeNoteForm::FurtherRow TradeNoteForm::makeFurtherRow(const boost::json::object &note)
{
    auto *row = new QWidget(content_);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto *text = new StyledText(QString(), TextRole::bodyMedium, row);
    text->setObjectName(QStringLiteral("furtherNoteText"));
    text->setMaxLines(2);
    line->addWidget(text, 1);
    QToolButton *edit = editButton(QStringLiteral("Edit saved note"), row);
    edit->setObjectName(QStringLiteral("editSavedNote"));
    line->addWidget(edit, 0, Qt::AlignTop);
    const QString id = idOf(note);
    // Captures the id and looks the row up at click time, so the latest note opens and a removed
    // row does nothing.
    connect(edit, &QToolButton::clicked, this, [this, id] {
        const auto found = furtherRows_.constFind(id);
        if (found != furtherRows_.constEnd()) openComposer(found->note, false);
    });
    return {row, text, note};
}

// Moves the kept rows into place; only when the order or the width class changed.
void TradeNoteForm::placeVoiceRows(bool force)
{
    const bool beside = width() >= kBesideWidth;
    // Dragging from 500 to 450 wide stays in the same class and returns here; crossing 410 or a
    // changed order goes on.
    if (placed_ && !force && beside == beside_ && placedOrder_ == voiceOrder_) return;
    placed_ = true;
    beside_ = beside;
    placedOrder_ = voiceOrder_;
    takeAll(voiceLayout_);
    if (voiceOrder_.isEmpty()) {
        noRecording_->show();
        auto *line = new QHBoxLayout;
        line->addWidget(noRecording_);
        line->addStretch();
        line->addWidget(recordNew_);
        voiceLayout_->addLayout(line);
        return;
    }
    // Out of the layout it is still a child of content_ and would stay visible at its old place.
    noRecording_->hide();
    // The first id counts as the newest, so the store's order decides which bar shares the line
    // with the button.
    QWidget *newest = voiceRows_[voiceOrder_.first()].row;
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    if (beside) {
        line->addWidget(newest, 1);
        line->addWidget(recordNew_, 0, Qt::AlignTop);
        voiceLayout_->addLayout(line);
    } else {
        voiceLayout_->addWidget(newest);
        line->addStretch();
        line->addWidget(recordNew_);
        voiceLayout_->addLayout(line);
    }
    for (qsizetype i = 1; i < voiceOrder_.size(); ++i)
        voiceLayout_->addWidget(voiceRows_[voiceOrder_[i]].row);
}

void TradeNoteForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeVoiceRows(false);
}

// Without an existing note the composer starts a new one. It runs detached, as the click handler
// cannot wait for it.
void TradeNoteForm::openComposer(std::optional<boost::json::object> existing, bool record)
{
    if (!notes_) return;
    startDetached(composeTradeNote(this, *notes_, trade_, std::move(existing), record));
}

} // namespace ambrel

/*
 * Edits a trade's text note in place, either as a permanent editor or as a temporary panel that
 * closes through onClose. note_ is the record being edited and savedText_ the text that counts as
 * unedited; comparing the field with it decides which buttons work and what the parent is told to
 * keep as a draft. save() writes a copy of the record and takes it over only on success. The flags
 * saving_ and dictating_ guard the two coroutines, and each change of state ends in refreshView(),
 * which brings the controls in line.
 */
#include "journal/inline_note.h"

#include "core/api.h"
#include "core/json.h"
#include "core/note_fields.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/voice_typing.h"
#include "ui/note_text_field.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>

namespace ambrel {
namespace {

// Widths from which the buttons stand beside the field; below them placeButtons() moves them
// underneath.
constexpr int kPermanentRowWidth = 420;
constexpr int kPanelRowWidth = 490;

// The record that the folder holds under the id now, or none.
std::optional<boost::json::object> storedRecord(const DeviceNotes &notes, const QString &id)
{
    // A missing file, content that is not a JSON object and an ApiFailure all come out as no
    // record, which recordToSave() treats as no conflict.
    try {
        QFile file(notes.file(id + QStringLiteral(".json")));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        std::optional<boost::json::value> value = parseJson(file.readAll());
        if (!value || !value->is_object()) return std::nullopt;
        return std::move(value->get_object());
    } catch (const ApiFailure &) {
        return std::nullopt;
    }
}

} // namespace

// Drafts are passed over, and the result is a copy that does not depend on the list.
std::optional<boost::json::object> writtenNote(const QList<NoteRecord> &notes)
{
    for (const NoteRecord &note : notes) {
        if (noteString(*note, "kind") == u"text" && isSavedNote(*note)) return *note;
    }
    return std::nullopt;
}

LocalInlineNoteState::LocalInlineNoteState(LocalInlineNote config, QWidget *parent)
    : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("inlineNote"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    note_ = chooseNote(config_.notes, config_.trade, config_.existing);
    savedText_ = textUnder(note_, "text");
    build();
    // Set before textChanged is connected, so the first fill is not reported as a draft.
    // savedText_ keeps the note's own text, so a restored draft counts as an edit at once.
    field_->setText(config_.initialText.value_or(savedText_));
    connect(field_, &NoteTextField::textChanged, this, &LocalInlineNoteState::onTextChanged);
    refreshView();
}

boost::json::object LocalInlineNoteState::chooseNote(const DeviceNotes *notes,
                                                     const boost::json::object &trade,
                                                     const std::optional<boost::json::object> &existing)
{
    if (existing) return *existing;
    if (notes) {
        // Only drafts match here. A saved note has to come in through existing, otherwise a new
        // record is started beside it.
        for (const NoteRecord &note : notes->forTrade(trade)) {
            if (noteString(*note, "kind") == u"text" && !isSavedNote(*note)) return *note;
        }
    }
    return DeviceNotes::newNote(trade);
}

void LocalInlineNoteState::build()
{
    auto *column = new QVBoxLayout(this);
    const int padding = temporary() ? 12 : 0;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(6);

    // A plain QBoxLayout, because placeButtons() changes its direction later.
    row_ = new QBoxLayout(QBoxLayout::LeftToRight);
    row_->setSpacing(8);
    field_ = new NoteTextField(config_.compact ? 1 : 2, 4, false, this);
    row_->addWidget(field_, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    save_ = new QPushButton(QStringLiteral("Save note"), this);
    save_->setObjectName(QStringLiteral("saveInlineNote"));
    setButtonVariant(save_, ButtonVariant::filled);
    buttons->addWidget(save_);
    second_ = new QPushButton(temporary() ? QStringLiteral("Cancel") : QStringLiteral("Reset"), this);
    second_->setObjectName(temporary() ? QStringLiteral("cancelInlineNote")
                                       : QStringLiteral("resetInlineNote"));
    setButtonVariant(second_, ButtonVariant::outlined);
    buttons->addWidget(second_);
    row_->addLayout(buttons);
    column->addLayout(row_);

    hintText_ = new StyledText(QString(), TextRole::bodySmall, this);
    hintText_->setObjectName(QStringLiteral("dictationHint"));
    setTone(hintText_, PaletteRole::muted);
    column->addWidget(hintText_);
    errorText_ = new StyledText(QString(), TextRole::bodySmall, this);
    errorText_->setObjectName(QStringLiteral("inlineNoteError"));
    setTone(errorText_, PaletteRole::negative);
    column->addWidget(errorText_);

    connect(save_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    connect(second_, &QPushButton::clicked, this, [this] {
        if (temporary())
            config_.onClose();
        else
            reset();
    });
    connect(field_, &NoteTextField::dictateRequested, this, [this] { startDetached(dictate()); });
}

QString LocalInlineNoteState::fieldText() const
{
    return field_->text();
}

// In the permanent editor with the saved note "abc", unchanged text cannot be saved but "abcd"
// can. In a temporary panel unchanged text can be saved too, as long as it is not blank.
bool LocalInlineNoteState::saveEnabled() const
{
    if (saving_) return false;
    const QString text = fieldText();
    const bool empty = text.trimmed().isEmpty();
    // A draft was never saved, so its text counts as an edit even unchanged.
    if (!temporary() && text == savedText_ && (isSavedNote(note_) || empty)) return false;
    // Blank text, including spaces alone, may be saved only in the permanent editor over a saved
    // note, which is how its text is cleared.
    if (empty && !(!temporary() && isSavedNote(note_))) return false;
    return true;
}

bool LocalInlineNoteState::resetEnabled() const
{
    return !saving_ && fieldText() != savedText_;
}

// Needed after every change to saving_, dictating_, error_ or hint_, as the controls do not follow
// these by themselves. The field is read-only during a save, so the text being written stays the
// text on show.
void LocalInlineNoteState::refreshView()
{
    field_->setReadOnly(saving_);
    field_->setDictateEnabled(!saving_ && !dictating_);
    save_->setEnabled(saveEnabled());
    second_->setEnabled(temporary() ? !saving_ : resetEnabled());
    hintText_->setText(hint_.value_or(QString()));
    hintText_->setVisible(hint_.has_value());
    errorText_->setText(error_.value_or(QString()));
    errorText_->setVisible(error_.has_value());
}

void LocalInlineNoteState::onTextChanged()
{
    refreshView();
    if (!config_.onDraftChanged) return;
    const QString text = fieldText();
    // Typing back to the saved text sends none, which tells the parent that there is no draft left
    // to keep.
    config_.onDraftChanged(text != savedText_ ? std::optional(text) : std::nullopt);
}

void LocalInlineNoteState::reset()
{
    field_->setText(savedText_);
}

void LocalInlineNoteState::update(LocalInlineNote config)
{
    // Copied before the configuration is moved away below.
    const std::optional<boost::json::object> incoming = config.existing;
    // Whether the editor is a temporary panel is fixed when it is created.
    std::function<void()> onClose =
        temporary() ? (config.onClose ? config.onClose : config_.onClose) : nullptr;
    config_ = std::move(config);
    // Has to follow the move, which has just overwritten onClose with the incoming one.
    config_.onClose = std::move(onClose);
    // During a save the incoming note is not taken over, since save() sets note_ and savedText_
    // itself when it succeeds.
    if (saving_ || !incoming || *incoming == note_) {
        refreshView();
        return;
    }
    // Measured against the old saved text, so it must come before savedText_ changes. With "a"
    // saved and "ab" typed, an incoming "c" becomes the saved text while the field keeps "ab".
    const bool edited = fieldText() != savedText_;
    note_ = *incoming;
    savedText_ = textUnder(note_, "text");
    if (!edited) field_->setText(savedText_);
    refreshView();
}

boost::json::object LocalInlineNoteState::recordToSave() const
{
    // The record file is read, not the loaded list: another store on the folder may have changed it.
    const std::optional<QString> id = noteString(note_, "id");
    if (!config_.notes || !id) return note_;
    // Only a stored record of another kind leads to a new note; a missing or unreadable one is
    // written again from note_.
    const std::optional<boost::json::object> stored = storedRecord(*config_.notes, *id);
    if (stored && noteString(*stored, "kind") != noteString(note_, "kind"))
        return DeviceNotes::newNote(config_.trade);
    return note_;
}

// May outlive the widget, so what is needed after the wait is held in locals, and members are
// touched only once self has been checked.
QCoro::Task<> LocalInlineNoteState::save()
{
    if (!saveEnabled()) co_return;
    saving_ = true;
    error_.reset();
    refreshView();
    const QPointer<LocalInlineNoteState> self(this);
    const QPointer<DeviceNotes> notes = config_.notes;
    const auto onDraftChanged = config_.onDraftChanged;
    boost::json::object copy = recordToSave();
    const QString text = fieldText();
    copy["text"] = text.toStdString();
    copy["saved"] = true;
    std::optional<QString> failure;
    try {
        // A store that is gone takes the same path as a failed write, so the editor unlocks and
        // shows an error.
        if (!notes) throw ApiFailure(kGenericFailure);
        co_await notes->save(copy);
    } catch (const ApiFailure &caught) {
        failure = caught.message;
    } catch (...) {
        failure = kGenericFailure;
    }
    // Comes before the check of self: the parent must drop its kept draft even when the editor is
    // already gone.
    if (!failure && onDraftChanged) onDraftChanged(std::nullopt);
    if (!self) co_return;
    saving_ = false;
    if (failure) {
        error_ = failure;
        refreshView();
        co_return;
    }
    // Reached only on success. After a failure note_ and savedText_ are unchanged, so the text
    // still counts as an edit and can be saved again.
    note_ = std::move(copy);
    savedText_ = text;
    refreshView();
    // Stays last, because closing the panel may destroy this widget.
    if (config_.onClose) config_.onClose();
}

QCoro::Task<> LocalInlineNoteState::dictate()
{
    // Keeps a second dictation from starting while one is being set up or a save is running.
    if (saving_ || dictating_) co_return;
    dictating_ = true;
    refreshView();
    const QPointer<LocalInlineNoteState> self(this);
    const QString hint = co_await startNoteDictation(field_->edit());
    if (!self) co_return;
    hint_ = hint;
    dictating_ = false;
    refreshView();
}

void LocalInlineNoteState::placeButtons()
{
    // At a width of 450 the permanent editor keeps its buttons beside the field, while a temporary
    // panel puts them below.
    const int threshold = temporary() ? kPanelRowWidth : kPermanentRowWidth;
    const QBoxLayout::Direction direction =
        width() >= threshold ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (row_->direction() != direction) row_->setDirection(direction);
}

void LocalInlineNoteState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void LocalInlineNoteState::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeButtons();
    // Only the first showing takes the focus, so a panel hidden and shown again does not pull it
    // from elsewhere. The permanent editor does not ask for it.
    if (temporary() && !focusedOnce_) {
        focusedOnce_ = true;
        field_->edit()->setFocus(Qt::OtherFocusReason);
    }
}

void LocalInlineNoteState::paintEvent(QPaintEvent *event)
{
    if (!temporary()) return QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppPalette::of(this).fill());
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace ambrel

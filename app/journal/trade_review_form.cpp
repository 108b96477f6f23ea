/*
 * Builds and runs the editing form for a trade review: two comment fields with dictation buttons,
 * and a row of tag chips. The tags live in one comma-separated string, and each add or delete
 * computes a new string and stores it through setTagsText, which only announces the edit. The
 * chips follow when refresh runs, so the owner has to call it after changes to tags or to the busy
 * or dictating state. Adding a tag and dictating are coroutines that outlive the click that
 * started them, so they check that the form still exists after waiting.
 */
#include "journal/trade_review_form.h"

#include "core/formatting.h"
#include "core/tasks.h"
#include "journal/trade_detail_parts.h"
#include "journal/voice_typing.h"
#include "ui/auth_field.h"
#include "ui/dialogs.h"
#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"
#include "ui/wrap_layout.h"

#include <QCoroTimer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {

using namespace trade_detail_parts;

namespace {

// The prompt is trimmed only for the blank test; a prompt with text in it is returned with its
// spaces intact.
QString promptOr(const boost::json::object &document, const char *key, const QString &fallback)
{
    const QString prompt = textUnder(document, key);
    return prompt.trimmed().isEmpty() ? fallback : prompt;
}

} // namespace

TradeReviewForm::TradeReviewForm(bool readOnly, std::chrono::milliseconds dictationFocus, QWidget *parent)
    : QWidget(parent), dictationFocus_(dictationFocus), readOnly_(readOnly)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(comment(reason_, reasonLabel_, reasonMic_));
    column->addWidget(comment(lessons_, lessonsLabel_, lessonsMic_));
    reason_->setObjectName(QStringLiteral("reviewReason"));
    lessons_->setObjectName(QStringLiteral("reviewLessons"));

    column->addWidget(new StyledText(QStringLiteral("Strategy tags"), TextRole::bodySmall));
    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("reviewTags"));
    column->addWidget(chips_);
    // refreshChips works through chips_->layout(), so the layout has to be in place before the
    // first refresh.
    new WrapLayout(chips_, 6, 6);

    // Cursor moves count too, so edited() can fire although no text has changed.
    for (QPlainTextEdit *field : {reason_, lessons_}) {
        connect(field, &QPlainTextEdit::textChanged, this, [this, field] { fieldEdited(field); });
        connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this, field] { fieldEdited(field); });
    }
}

// Fills the three pointers passed by reference, which is why the constructor can name the fields
// only after both calls.
QWidget *TradeReviewForm::comment(QPlainTextEdit *&field, StyledText *&label, QToolButton *&mic)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label = new StyledText(QString(), TextRole::bodySmall);
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    field = new TextArea;
    row->addWidget(field, 1);
    mic = new QToolButton;
    mic->setIcon(materialIcon(QStringLiteral("mic")));
    mic->setToolTip(QStringLiteral("Dictate comment · Windows voice typing"));
    mic->setAutoRaise(true);
    QPlainTextEdit *target = field;
    connect(mic, &QToolButton::clicked, this, [this, target] { startDetached(dictate(target)); });
    row->addWidget(mic, 0, Qt::AlignTop);
    column->addLayout(row);
    // Has to follow addLayout, which gives the button its parent: showing a parentless widget
    // would open it as a separate window.
    mic->setVisible(!readOnly_);
    return box;
}

// ---- form rules

QStringList TradeReviewForm::tagList(const QString &text)
{
    // Blank parts are dropped, so " a, ,b " gives "a" and "b".
    QStringList tags;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

// Returns the new tag string, or nullopt when there is nothing to store: a blank tag, a full list,
// or a tag already present in any letter case. With "Breakout, Trend", adding " trend " gives
// nullopt, while "Scalp" gives "Breakout, Trend, Scalp" if the limit allows it.
std::optional<QString> TradeReviewForm::withTag(const QString &text, const QString &tag)
{
    const QString added = tag.trimmed();
    QStringList tags = tagList(text);
    if (added.isEmpty() || tags.size() >= kMaxTags) return std::nullopt;
    for (const QString &existing : tags) {
        if (existing.toLower() == added.toLower()) return std::nullopt;
    }
    tags << added;
    return tags.join(QStringLiteral(", "));
}

// Matches the exact spelling, unlike withTag, and removes repeats: "A, B, A" without "A" leaves
// "B".
QString TradeReviewForm::withoutTag(const QString &text, const QString &tag)
{
    QStringList tags = tagList(text);
    tags.removeAll(tag);
    return tags.join(QStringLiteral(", "));
}

void TradeReviewForm::setTagsText(const QString &text)
{
    if (tags_ == text) return;
    tags_ = text;
    emit edited();
}

// The state is tested again here because the chip's click arrives through a timer, and the form
// may have become busy since.
void TradeReviewForm::deleteTag(const QString &tag)
{
    if (readOnly_ || busy_) return;
    setTagsText(withoutTag(tags_, tag));
}

// Loads texts silently: with signals blocked neither edited() nor the resizing runs, so growFields
// has to be called for the heights to follow.
void TradeReviewForm::setTexts(const QString &reason, const QString &lessons)
{
    const QSignalBlocker reasonQuiet(reason_);
    const QSignalBlocker lessonsQuiet(lessons_);
    reason_->setPlainText(reason);
    lessons_->setPlainText(lessons);
}

// Unlike setTexts, leaves signals on, so restored content is announced as an edit and the fields
// resize themselves.
void TradeReviewForm::restore(const QString &reason, const QString &lessons, const QString &tags)
{
    reason_->setPlainText(reason);
    lessons_->setPlainText(lessons);
    setTagsText(tags);
}

void TradeReviewForm::growFields()
{
    growField(reason_);
    growField(lessons_);
}

void TradeReviewForm::fieldEdited(QPlainTextEdit *field)
{
    // Runs before the signal so that listeners read text already cut to the limit.
    growField(field);
    emit edited();
}

// 2 to 6 visible lines, scrolling beyond; at most kMaxCommentLength characters.
void TradeReviewForm::growField(QPlainTextEdit *field)
{
    if (!field) return;
    if (field->toPlainText().size() > kMaxCommentLength) {
        QTextCursor cursor = field->textCursor();
        // Without the blocker, setPlainText would re-enter this method through textChanged.
        const QSignalBlocker quiet(field);
        field->setPlainText(field->toPlainText().left(kMaxCommentLength));
        cursor.setPosition(kMaxCommentLength);
        field->setTextCursor(cursor);
    }
    // A plain text document reports its height in lines, not pixels, so 1 line becomes 2 and 9
    // become 6.
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), 2, 6);
    // With a line spacing of 16, 3 lines, a document margin of 4 and no contents margins, this is
    // 48 + 8 + 0 + 4 = 60 pixels.
    const int height = field->fontMetrics().lineSpacing() * lines +
                       2 * static_cast<int>(field->document()->documentMargin()) +
                       field->contentsMargins().top() + field->contentsMargins().bottom() + 4;
    if (field->height() != height) field->setFixedHeight(height);
}

// ---- the view

void TradeReviewForm::refresh(const boost::json::object &document, bool busy, bool readOnly)
{
    // Stored first, because the chips built below read these members.
    busy_ = busy;
    readOnly_ = readOnly;
    reasonLabel_->setText(promptOr(document, "entry_prompt", QStringLiteral("Why did you enter?")));
    lessonsLabel_->setText(
        promptOr(document, "lesson_prompt", QStringLiteral("What will you carry forward?")));
    const bool editable = !busy_ && !readOnly_;
    reason_->setReadOnly(!editable);
    lessons_->setReadOnly(!editable);
    reason_->setEnabled(editable);
    lessons_->setEnabled(editable);
    reasonMic_->setEnabled(editable && !dictating_);
    lessonsMic_->setEnabled(editable && !dictating_);
    refreshChips();
}

void TradeReviewForm::refreshChips()
{
    // The suffix makes a change of busy state rebuild the chips even when the tags are the same.
    // An empty layout is filled even if the key matches, so the add button can appear when there
    // are no tags.
    const QString key = tags_ + (busy_ ? QStringLiteral("|busy") : QString());
    if (key == chipsShown_ && chips_->layout()->count() > 0) return;
    chipsShown_ = key;
    QLayout *rows = chips_->layout();
    retireLayoutItems(rows);
    const QStringList tags = tagList(tags_);
    auto addChip = [rows](QWidget *chip) { rows->addWidget(chip); };
    for (const QString &tag : tags) {
        auto *chip = new QPushButton(mnemonicSafe(tag));
        chip->setObjectName(QStringLiteral("tagChip"));
        setButtonVariant(chip, ButtonVariant::chip);
        if (!readOnly_ && !busy_) {
            chip->setIcon(materialIcon(QStringLiteral("close")));
            // Puts the close icon after the text.
            chip->setLayoutDirection(Qt::RightToLeft);
            chip->setToolTip(QStringLiteral("Delete"));
            // Captures the raw tag rather than the button's escaped label, since withoutTag needs
            // an exact match.
            connect(chip, &QPushButton::clicked, this, [this, tag] {
                // After the click returns: the rebuild deletes this chip.
                QTimer::singleShot(0, this, [this, tag] { deleteTag(tag); });
            });
        }
        addChip(chip);
    }
    if (!readOnly_ && tags.size() < kMaxTags) {
        auto *add = new QPushButton(QStringLiteral("+ Add tag"));
        add->setObjectName(QStringLiteral("addTag"));
        setButtonVariant(add, ButtonVariant::chip);
        add->setEnabled(!busy_);
        connect(add, &QPushButton::clicked, this, [this] { startDetached(addTag()); });
        addChip(add);
    }
}

// ---- tags and dictation

QCoro::Task<> TradeReviewForm::addTag()
{
    if (readOnly_ || busy_) co_return;
    const QPointer<TradeReviewForm> self(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("addTagDialog"));
    dialog->setWindowTitle(QStringLiteral("Add strategy tag"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new StyledText(QStringLiteral("Add strategy tag"), TextRole::titleMedium));
    layout->addWidget(new StyledText(QStringLiteral("Tag"), TextRole::bodySmall));
    auto *field = new QLineEdit;
    limitLength(*field, kMaxTagUnits);
    layout->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    setButtonVariant(cancel, ButtonVariant::text);
    auto *add = new QPushButton(QStringLiteral("Add tag"));
    setButtonVariant(add, ButtonVariant::filled);
    add->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(add);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, dialog, &QDialog::accept);
    field->setFocus(Qt::OtherFocusReason);
    // The dialog may be gone, and the field with it, once the wait ends.
    const QPointer<QLineEdit> input(field);
    const int result = co_await runDialog(dialog);
    // Cancelling yields an empty tag, which withTag turns down, so nothing changes.
    const QString tag = result == QDialog::Accepted && input ? input->text().trimmed() : QString();
    if (!self) co_return;
    // Uses tags_ as it stands after the dialog, so changes made while it was open are kept.
    if (const std::optional<QString> text = withTag(tags_, tag)) setTagsText(*text);
}

QCoro::Task<> TradeReviewForm::dictate(QPlainTextEdit *field)
{
    if (busy_ || dictating_ || !field) co_return;
    const QPointer<TradeReviewForm> self(this);
    const QPointer<QPlainTextEdit> target(field);
    field->setFocus(Qt::OtherFocusReason);
    // Set before the first wait, so a second click returns at the top.
    dictating_ = true;
    emit dictationChanged();
    co_await QCoro::sleepFor(dictationFocus_);
    if (!self) co_return;
    // Voice typing writes to whatever has focus, so dictation is dropped without a message if the
    // field lost it during the wait.
    if (!target || !target->hasFocus()) {
        dictating_ = false;
        emit dictationChanged();
        co_return;
    }
    // Each path that reaches the end sets this; the catch-all rethrows instead, after clearing the
    // flag.
    std::optional<QString> outcome;
    try {
        co_await VoiceTyping::start();
        outcome =
            QStringLiteral("Windows voice typing is open. Stop with its microphone button. Review the text, "
                           "then Save review.");
    } catch (const PlatformException &refusal) {
        outcome = refusal.message().isEmpty()
                      ? QStringLiteral("Click the comment field, then press Windows + H.")
                      : refusal.message();
    } catch (const PlatformError &) {
        outcome = QStringLiteral("Click the comment field, then press Windows + H to dictate.");
    } catch (...) {
        if (self) {
            dictating_ = false;
            emit dictationChanged();
        }
        throw;
    }
    if (!self) co_return;
    // Cleared before the signal, so a listener that calls refresh gets the microphones enabled
    // again if the form is editable.
    dictating_ = false;
    emit dictated(*outcome);
}

} // namespace ambrel

// The review card of the trade review: its form, the leave check, dictation,
// and what saving and assigning a playbook write where.
#include "journal/trade_detail.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/review_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/voice_typing.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"
#include "ui/wrap_layout.h"

#include <boost/json/serialize.hpp>

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTimer>

namespace ambrel {
namespace {

const QString kNotesClosed = QStringLiteral("Device notes could not open. Reopen this review and retry.");
const QString kSavedText = QStringLiteral("Review saved. Writing stays on this device.");

QString textOf(const boost::json::object &object, const char *key)
{
    return recordText(object, key).value_or(QString());
}

// Returns a copy, or an empty object when the key is missing or holds something else, so lookups
// can be nested without null checks.
boost::json::object objectOf(const boost::json::object &object, const char *key)
{
    const auto *value = object.if_contains(key);
    return value && value->is_object() ? value->get_object() : boost::json::object();
}

// A prompt made of spaces counts as blank and gives the fallback; any other is returned untrimmed.
QString promptOr(const boost::json::object &document, const char *key, const QString &fallback)
{
    const QString prompt = textOf(document, key);
    return prompt.trimmed().isEmpty() ? fallback : prompt;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A check box whose clicks only report: the review moves the answer on and sets the box itself.
class AnswerBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls this on a click before it emits clicked. Left empty, the box keeps its state until
    // refreshChecklist builds the row again from answers_.
    void nextCheckState() override {}
};

} // namespace

// ---- form rules

QStringList TradeDetailState::tagList(const QString &text)
{
    // Splits at commas, trims and drops empty parts: "breakout, ,Trend " gives "breakout" and
    // "Trend". Case and duplicates are left alone.
    QStringList tags;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

// Returns the new tag text, or none when nothing should change: the tag is blank, kMaxTags is
// reached, or the tag is already there in whatever case. "breakout,Trend" plus " Gap " gives
// "breakout, Trend, Gap", while "trend" is refused.
std::optional<QString> TradeDetailState::withTag(const QString &text, const QString &tag)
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

// Matches the exact spelling, unlike withTag. The chips pass a tag just as tagList produced it, so
// the match holds.
QString TradeDetailState::withoutTag(const QString &text, const QString &tag)
{
    QStringList tags = tagList(text);
    tags.removeAll(tag);
    return tags.join(QStringLiteral(", "));
}

// One click moves an answer on: missing or null becomes false, false becomes true, and true
// becomes null again. In the box that reads as partly checked, unchecked, checked. A value of
// another kind becomes null.
boost::json::value TradeDetailState::nextAnswer(const boost::json::value *answer)
{
    if (!answer || answer->is_null()) return false;
    if (answer->is_bool() && !answer->get_bool()) return true;
    return nullptr;
}

// Returns a copy of the first matching note, which stays usable when the store changes later.
std::optional<boost::json::object> TradeDetailState::reviewNoteOf(const DeviceNotes &notes,
                                                                  const QString &tradeKey)
{
    // Only the trade's own key: another close of the same position has a reflection of its own.
    const std::string key = utf8(tradeKey);
    for (const NoteRecord &note : notes.notes()) {
        const auto *kind = note->if_contains("kind");
        const auto *trade = note->if_contains("trade");
        if (kind && *kind == "review" && trade && trade->is_string() && trade->get_string() == key)
            return *note;
    }
    return std::nullopt;
}

// Serializes the form as a JSON array, whose quoting keeps the parts apart: reason "ab" with no
// lessons differs from "a" with "b", which plain joining would hide. The tags count as raw text,
// so "a,b" and "a, b" differ.
QString TradeDetailState::fingerprint() const
{
    const boost::json::array parts{utf8(reason_->toPlainText()), utf8(lessons_->toPlainText()), utf8(tags_),
                                   answers_};
    return QString::fromStdString(boost::json::serialize(parts));
}

// Compares with the fingerprint of the last kept state, so text typed and then taken back by hand
// is clean again. A read-only view is never dirty.
bool TradeDetailState::dirty() const
{
    return !config_.readOnly && fingerprint() != saved_;
}

void TradeDetailState::setTagsText(const QString &text)
{
    // Setting the same text again must not run changed(), which would clear the message on show.
    if (tags_ == text) return;
    tags_ = text;
    changed();
}

void TradeDetailState::deleteTag(const QString &tag)
{
    // The chip's click arrives deferred, so a save may have begun since; refreshChips alone cannot
    // rule that out.
    if (config_.readOnly || saving_) return;
    setTagsText(withoutTag(tags_, tag));
}

void TradeDetailState::cycleAnswer(const QString &itemId)
{
    if (config_.readOnly || saving_) return;
    const std::string key = utf8(itemId);
    // Only the stored answer changes here; the refresh then shows it, since AnswerBox does not
    // move by itself.
    answers_[key] = nextAnswer(answers_.if_contains(key));
    refreshView();
}

// The playbook version held inside the trade's own review, as a copy. With none, the card falls
// back to its default prompts and an empty checklist.
std::optional<boost::json::object> TradeDetailState::snapshot() const
{
    const boost::json::object review = objectOf(current(), "review");
    const auto *value = review.if_contains("playbook_snapshot");
    if (!value || !value->is_object()) return std::nullopt;
    return value->get_object();
}

// From a trade's review, as the service holds it.
void TradeDetailState::resetForm(const boost::json::object &trade)
{
    const boost::json::object review = objectOf(trade, "review");
    // The fields are filled with their signals blocked, so that loading is not taken for an edit.
    // That also skips the resizing an edit brings, hence the growField calls at the end.
    const QSignalBlocker reasonQuiet(reason_);
    const QSignalBlocker lessonsQuiet(lessons_);
    reason_->setPlainText(textOf(review, "entry_reason"));
    lessons_->setPlainText(textOf(review, "lessons"));
    QStringList tags;
    if (const auto *list = review.if_contains("tags"); list && list->is_array()) {
        for (const boost::json::value &tag : list->get_array())
            tags << plainText(tag);
    }
    tags_ = tags.join(QStringLiteral(", "));
    answers_ = objectOf(review, "checklist_answers");
    // Taken once the texts, tags_ and answers_ are all in place; any earlier it would mix old and
    // new values and the form would look edited.
    saved_ = fingerprint();
    growField(reason_);
    growField(lessons_);
}

// Puts the last kept writing back after the user discards edits. The tags come from the service's
// review even when a device note supplies the texts. answers_ is left to assignPlaybook, which
// reads it from the refreshed trade.
void TradeDetailState::restoreSaved()
{
    const boost::json::object trade = current();
    const boost::json::object review = objectOf(trade, "review");
    std::optional<boost::json::object> note;
    if (deviceNotes_) note = reviewNoteOf(*deviceNotes_, DeviceNotes::tradeKey(trade));
    // Both texts come from one source: a device note without lessons gives an empty field, not the
    // service's text.
    const boost::json::object &texts = note ? *note : review;
    reason_->setPlainText(textOf(texts, "entry_reason"));
    lessons_->setPlainText(textOf(texts, "lessons"));
    QStringList tags;
    if (const auto *list = review.if_contains("tags"); list && list->is_array()) {
        for (const boost::json::value &tag : list->get_array())
            tags << plainText(tag);
    }
    setTagsText(tags.join(QStringLiteral(", ")));
}

// An edit makes the last message out of date, so it is cleared before the refresh.
void TradeDetailState::changed()
{
    message_.reset();
    messageIsError_ = false;
    // When setTagsText calls this, the cast finds no text field and growField returns on null.
    growField(qobject_cast<QPlainTextEdit *>(sender()));
    refreshView();
}

// 2 to 6 visible lines, scrolling beyond; at most kMaxCommentLength characters.
void TradeDetailState::growField(QPlainTextEdit *field)
{
    if (!field) return;
    // Text past the limit is cut at the end. The signals are blocked so that setPlainText does not
    // report another edit from within this one, and the caret, which it resets, goes to the end of
    // what is kept.
    if (field->toPlainText().size() > kMaxCommentLength) {
        QTextCursor cursor = field->textCursor();
        const QSignalBlocker quiet(field);
        field->setPlainText(field->toPlainText().left(kMaxCommentLength));
        cursor.setPosition(kMaxCommentLength);
        field->setTextCursor(cursor);
    }
    // QPlainTextEdit's document gives its height in lines, not pixels, so it can be clamped as it
    // is: 1 line shows as 2, and 9 show as 6 with scrolling.
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), 2, 6);
    const int height = field->fontMetrics().lineSpacing() * lines +
                       2 * static_cast<int>(field->document()->documentMargin()) +
                       field->contentsMargins().top() + field->contentsMargins().bottom() + 4;
    if (field->height() != height) field->setFixedHeight(height);
}

// ---- the card

QWidget *TradeDetailState::buildReviewCard()
{
    // Makes the card's lasting widgets, mostly without text; refreshCard fills in labels, chips,
    // menu, checklist and status. It has to run before the refresh functions, which use the
    // members set here. Most widgets are made without a parent and get one through the layout they
    // join.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new StyledText(QStringLiteral("Your review"), TextRole::titleMedium));
    if (config_.readOnly) column->addWidget(new Notice(QStringLiteral("Read-only owner view.")));
    // comment() sets the three members through its reference parameters, so the object names can
    // be given only after these calls.
    column->addWidget(comment(reason_, reasonLabel_, reasonMic_));
    column->addWidget(comment(lessons_, lessonsLabel_, lessonsMic_));
    reason_->setObjectName(QStringLiteral("reviewReason"));
    lessons_->setObjectName(QStringLiteral("reviewLessons"));

    column->addWidget(new StyledText(QStringLiteral("Strategy tags"), TextRole::bodySmall));
    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("reviewTags"));
    column->addWidget(chips_);
    new WrapLayout(chips_, 6, 6);

    auto *process = new QWidget;
    process->setObjectName(QStringLiteral("processCheck"));
    auto *box = new QVBoxLayout(process);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    processHeading_ = new QHBoxLayout;
    processHeading_->addWidget(new StyledText(QStringLiteral("Process check"), TextRole::titleMedium));
    processHeading_->addStretch();
    playbookMenu_ = new QPushButton;
    playbookMenu_->setObjectName(QStringLiteral("playbookMenu"));
    playbookMenu_->setToolTip(QStringLiteral("Assign playbook"));
    setButtonVariant(playbookMenu_, ButtonVariant::text);
    setTone(playbookMenu_, PaletteRole::accent);
    // A Qt button does not take ownership of its menu, so the menu gets the button as parent. The
    // menu object stays, and refreshPlaybookMenu replaces its entries.
    playbookMenu_->setMenu(new QMenu(playbookMenu_));
    processHeading_->addWidget(playbookMenu_);
    box->addLayout(processHeading_);
    version_ = new StyledText(QString(), TextRole::bodySmall);
    setTone(version_, PaletteRole::muted);
    box->addWidget(version_);
    emptyChecklist_ =
        new StyledText(QStringLiteral("Assign a playbook to review your process."), TextRole::bodySmall);
    setTone(emptyChecklist_, PaletteRole::muted);
    box->addWidget(emptyChecklist_);
    checklist_ = new QVBoxLayout;
    checklist_->setSpacing(2);
    box->addLayout(checklist_);
    confirmed_ = new StyledText(QString(), TextRole::bodySmall);
    confirmed_->setObjectName(QStringLiteral("checklistConfirmed"));
    setTone(confirmed_, PaletteRole::muted);
    box->addWidget(confirmed_);
    column->addWidget(new Glass(process, QMargins(0, 0, 0, 0)));

    column->addWidget(new Divider(Qt::Horizontal, 8));
    status_ = new StyledText(QString(), TextRole::bodySmall);
    status_->setObjectName(QStringLiteral("reviewStatus"));
    column->addWidget(status_);
    // The message gets a widget of its own, so refreshCard can swap the notice without touching
    // the rest of the column.
    auto *slot = new QWidget;
    messageSlot_ = new QVBoxLayout(slot);
    messageSlot_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot);
    auto *card = new Glass(body);
    card->setObjectName(QStringLiteral("reviewCard"));
    return card;
}

// Makes one labelled text field with its dictation button and hands all three back through the
// references. The label stays empty here because its prompt depends on the assigned playbook.
QWidget *TradeDetailState::comment(QPlainTextEdit *&field, StyledText *&label, QToolButton *&mic)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label = new StyledText(QString(), TextRole::bodySmall);
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    field = new QPlainTextEdit;
    // Tab moves to the next control instead of putting a tab into the text.
    field->setTabChangesFocus(true);
    row->addWidget(field, 1);
    mic = new QToolButton;
    mic->setIcon(materialIcon(QStringLiteral("mic")));
    mic->setToolTip(QStringLiteral("Dictate comment · Windows voice typing"));
    mic->setAutoRaise(true);
    QPlainTextEdit *target = field;
    connect(mic, &QToolButton::clicked, this, [this, target] { startDetached(dictate(target)); });
    row->addWidget(mic, 0, Qt::AlignTop);
    column->addLayout(row);
    mic->setVisible(!config_.readOnly);
    return box;
}

// Brings the card in line with the form's state. Chips, menu, checklist and message each compare a
// key made from what they show and skip their rebuild when it is the same, so frequent calls stay
// cheap.
void TradeDetailState::refreshCard()
{
    const std::optional<boost::json::object> shot = snapshot();
    const boost::json::object document = shot ? objectOf(*shot, "document") : boost::json::object();
    reasonLabel_->setText(promptOr(document, "entry_prompt", QStringLiteral("Why did you enter?")));
    lessonsLabel_->setText(
        promptOr(document, "lesson_prompt", QStringLiteral("What will you carry forward?")));
    // Locking the fields during a save keeps their text equal to what was written, which
    // finishSave then records as saved.
    const bool editable = !saving_ && !config_.readOnly;
    reason_->setReadOnly(!editable);
    lessons_->setReadOnly(!editable);
    reason_->setEnabled(editable);
    lessons_->setEnabled(editable);
    // A dictation started from either field disables both microphones.
    reasonMic_->setEnabled(editable && !dictating_);
    lessonsMic_->setEnabled(editable && !dictating_);
    refreshChips();
    refreshPlaybookMenu();
    version_->setVisible(shot.has_value());
    if (shot)
        version_->setText(textOf(document, "name") + QStringLiteral(" / saved version ") +
                          textOf(*shot, "revision"));
    refreshChecklist();

    if (config_.readOnly) {
        status_->setText(QStringLiteral("Read only"));
        setTone(status_, PaletteRole::muted);
    } else if (dirty()) {
        status_->setText(QStringLiteral("○  Unsaved changes"));
        setTone(status_, PaletteRole::warning);
    } else {
        status_->setText(QStringLiteral("✓  Saved"));
        setTone(status_, PaletteRole::muted);
    }
    // The prefix keeps an error and a plain message with the same words apart, so a change of kind
    // alone still replaces the notice.
    const QString shown =
        message_ ? (messageIsError_ ? QStringLiteral("e:") : QStringLiteral("p:")) + *message_ : QString();
    if (shown != messageShown_) {
        messageShown_ = shown;
        retireLayoutItems(messageSlot_);
        if (message_) {
            auto *notice = new Notice(*message_, messageIsError_);
            notice->setObjectName(QStringLiteral("reviewMessage"));
            messageSlot_->addWidget(notice);
        }
    }
}

void TradeDetailState::refreshChips()
{
    // The busy mark makes the start and end of a save rebuild the chips, which lose their delete
    // icon and click while it runs.
    const QString key = tags_ + (saving_ ? QStringLiteral("|busy") : QString());
    // The count check covers a first run without tags, when the key can match before the "+ Add
    // tag" chip exists.
    if (key == chipsShown_ && chips_->layout()->count() > 0) return;
    chipsShown_ = key;
    QLayout *rows = chips_->layout();
    retireLayoutItems(rows);
    const QStringList tags = tagList(tags_);
    auto addChip = [rows](QWidget *chip) { rows->addWidget(chip); };
    for (const QString &tag : tags) {
        auto *chip = new QPushButton(tag);
        chip->setObjectName(QStringLiteral("tagChip"));
        setButtonVariant(chip, ButtonVariant::chip);
        if (!config_.readOnly && !saving_) {
            chip->setIcon(materialIcon(QStringLiteral("close")));
            // Right-to-left layout puts the close icon after the tag's text.
            chip->setLayoutDirection(Qt::RightToLeft);
            chip->setToolTip(QStringLiteral("Delete"));
            connect(chip, &QPushButton::clicked, this, [this, tag] {
                // After the click returns: the rebuild deletes this chip.
                QTimer::singleShot(0, this, [this, tag] { deleteTag(tag); });
            });
        }
        addChip(chip);
    }
    if (!config_.readOnly && tags.size() < kMaxTags) {
        auto *add = new QPushButton(QStringLiteral("+ Add tag"));
        add->setObjectName(QStringLiteral("addTag"));
        setButtonVariant(add, ButtonVariant::chip);
        add->setEnabled(!saving_);
        connect(add, &QPushButton::clicked, this, [this] { startDetached(addTag()); });
        addChip(add);
    }
}

void TradeDetailState::refreshChecklist()
{
    const std::optional<boost::json::object> shot = snapshot();
    std::vector<boost::json::object> items;
    if (shot) {
        const boost::json::object document = objectOf(*shot, "document");
        if (const auto *list = document.if_contains("checklist")) items = records(*list);
    }
    emptyChecklist_->setVisible(items.empty());
    confirmed_->setVisible(!items.empty());
    // Counts the answers that are exactly true: one true, one false and one null give 1 confirmed.
    int confirmed = 0;
    for (const auto &entry : answers_)
        if (entry.value().is_bool() && entry.value().get_bool()) ++confirmed;
    confirmed_->setText(QStringLiteral("Self-reported / ") + QString::number(confirmed) +
                        QStringLiteral(" confirmed"));

    // Answers, playbook snapshot and busy state decide how the rows look; while the key is the
    // same, the existing boxes stay in place.
    const QString key = QString::fromStdString(boost::json::serialize(answers_)) +
                        (shot ? QString::fromStdString(boost::json::serialize(*shot)) : QString()) +
                        (saving_ ? QStringLiteral("|busy") : QString());
    if (key == checklistShown_) return;
    checklistShown_ = key;
    retireLayoutItems(checklist_);
    for (const boost::json::object &item : items) {
        const QString id = textOf(item, "id");
        const auto *answer = answers_.if_contains(utf8(id));
        const bool unanswered = !answer || answer->is_null();
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto *box = new AnswerBox;
        box->setObjectName(QStringLiteral("checklistItem"));
        box->setAccessibleName(id);
        box->setTristate(true);
        // Missing or null shows as partly checked, true as checked and the rest as unchecked, in
        // step with nextAnswer.
        box->setCheckState(unanswered
                               ? Qt::PartiallyChecked
                               : (answer->is_bool() && answer->get_bool() ? Qt::Checked : Qt::Unchecked));
        box->setEnabled(!config_.readOnly && !saving_);
        // The answer moves on after the click has returned, because the refresh replaces the row
        // this box sits in.
        connect(box, &QCheckBox::clicked, this,
                [this, id] { QTimer::singleShot(0, this, [this, id] { cycleAnswer(id); }); });
        layout->addWidget(box, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new StyledText(textOf(item, "text"), TextRole::bodyMedium));
        // The subtitle keeps its place once answered, so the rows below do not move under the pointer.
        auto *hint = new StyledText(QStringLiteral("Unanswered"), TextRole::bodySmall);
        setTone(hint, PaletteRole::muted);
        QSizePolicy kept = hint->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        hint->setSizePolicy(kept);
        hint->setVisible(unanswered);
        texts->addWidget(hint);
        layout->addLayout(texts, 1);
        checklist_->addWidget(row);
    }
}

void TradeDetailState::refreshPlaybookMenu()
{
    const bool shown = !config_.readOnly && controller_.workspaceLoaded();
    playbookMenu_->setVisible(shown);
    playbookMenu_->setEnabled(!saving_);
    const std::optional<boost::json::object> shot = snapshot();
    // The button itself names the assigned version, for instance "v3", or offers to assign one.
    playbookMenu_->setText(shot ? QStringLiteral("v") + textOf(*shot, "revision")
                                : QStringLiteral("Assign playbook"));
    if (!shown) return;
    // One line per playbook from its revision, key and name. While the result is unchanged the
    // menu keeps its entries.
    QString key;
    for (const boost::json::object &record : controller_.playbooks())
        key += QString::fromStdString(boost::json::serialize(
                   record.contains("revision") ? record.at("revision") : boost::json::value())) +
               textOf(record, "document_key") + textOf(objectOf(record, "document"), "name") +
               QLatin1Char('\n');
    if (key == menuShown_) return;
    menuShown_ = key;
    QMenu *menu = playbookMenu_->menu();
    menu->clear();
    // After the menu has closed: assigning rebuilds these entries.
    connectAfterMenuCloses(menu->addAction(QStringLiteral("No playbook")), this,
                           [this] { startDetached(assignPlaybook(std::nullopt)); });
    for (const boost::json::object &record : controller_.playbooks()) {
        const boost::json::object document = objectOf(record, "document");
        const auto *archived = document.if_contains("archived");
        // An archived playbook is not offered, though a trade that already holds a snapshot of it
        // still shows that version.
        if (archived && archived->is_bool() && archived->get_bool()) continue;
        const QString documentKey = textOf(record, "document_key");
        connectAfterMenuCloses(
            menu->addAction(textOf(document, "name") + QStringLiteral(" / v") + textOf(record, "revision")),
            this, [this, documentKey] { startDetached(assignPlaybook(documentKey)); });
    }
}

// ---- leaving, tags, dictation

QCoro::Task<bool> TradeDetailState::mayLeave()
{
    // During a save leaving is refused without a question; with nothing unsaved it is allowed at
    // once. Otherwise the user's answer decides.
    if (saving_) co_return false;
    if (!dirty()) co_return true;
    co_return co_await confirmLeave(
        this, QStringLiteral("Keep your reflection?"),
        QStringLiteral("You have unsaved changes. Return to the review to save them, or "
                       "discard them."));
}

QCoro::Task<> TradeDetailState::addTag()
{
    if (config_.readOnly || saving_) co_return;
    // The review can be destroyed while the dialog is open, so self is tested after the wait,
    // before a member is used.
    const QPointer<TradeDetailState> self(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("addTagDialog"));
    dialog->setWindowTitle(QStringLiteral("Add strategy tag"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new StyledText(QStringLiteral("Add strategy tag"), TextRole::titleMedium));
    layout->addWidget(new StyledText(QStringLiteral("Tag"), TextRole::bodySmall));
    auto *field = new QLineEdit;
    field->setMaxLength(kMaxTagUnits);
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
    const QPointer<QLineEdit> input(field);
    const int result = co_await runDialog(dialog);
    // Cancelling gives an empty tag, which withTag refuses, so both outcomes share the last line.
    // tags_ is read there, after the dialog has closed.
    const QString tag = result == QDialog::Accepted && input ? input->text().trimmed() : QString();
    if (!self) co_return;
    if (const std::optional<QString> text = withTag(tags_, tag)) setTagsText(*text);
}

QCoro::Task<> TradeDetailState::dictate(QPlainTextEdit *field)
{
    if (saving_ || dictating_ || !field) co_return;
    const QPointer<TradeDetailState> self(this);
    const QPointer<QPlainTextEdit> target(field);
    field->setFocus(Qt::OtherFocusReason);
    // Set before the first wait, so that a second click returns at the check above. Each way out
    // with the review still alive has to clear it, or both microphones would stay disabled.
    dictating_ = true;
    refreshView();
    co_await QCoro::sleepFor(timing_.dictationFocus);
    if (!self) co_return;
    // Voice typing writes to whatever has the focus, so nothing is started once the focus has left
    // this field.
    if (!target || !target->hasFocus()) {
        dictating_ = false;
        refreshView();
        co_return;
    }
    std::optional<QString> outcome;
    try {
        co_await VoiceTyping::start();
        outcome =
            QStringLiteral("Windows voice typing is open. Stop with its microphone button. Review the text, "
                           "then Save review.");
    } catch (const PlatformException &refusal) {
        // The refusal's own message is preferred; without one the user is told the keyboard
        // shortcut.
        outcome = refusal.message().isEmpty()
                      ? QStringLiteral("Click the comment field, then press Windows + H.")
                      : refusal.message();
    } catch (const PlatformError &) {
        outcome = QStringLiteral("Click the comment field, then press Windows + H to dictate.");
    } catch (...) {
        // An unexpected error still goes on to the caller, but the microphones are freed first.
        if (self) {
            dictating_ = false;
            refreshView();
        }
        throw;
    }
    if (!self) co_return;
    message_ = outcome;
    // Refusals too are shown as plain guidance, not as errors.
    messageIsError_ = false;
    dictating_ = false;
    refreshView();
}

// ---- loading and saving

QCoro::Task<> TradeDetailState::loadDeviceReview()
{
    if (config_.readOnly) co_return;
    // Each load takes the next number and gives up after a wait if it is no longer the latest.
    // When load 2 starts while load 1 waits, 1 no longer equals loadGeneration_ and load 1
    // installs nothing.
    const int generation = ++loadGeneration_;
    const QPointer<TradeDetailState> self(this);
    try {
        const std::optional<QString> userId = controller_.userId();
        if (!userId) co_return;
        const QString folder = co_await DeviceNotes::directory(controller_.api().baseText(), *userId);
        if (!self || generation != loadGeneration_) co_return;
        auto store = std::make_unique<DeviceNotes>(folder);
        co_await store->refresh();
        // The store still belongs to the coroutine, so it can be disposed of here even when the
        // review is gone.
        if (!self || generation != loadGeneration_) {
            store->dispose();
            co_return;
        }
        // The earlier store is replaced only after the new one has been read; a load that fails
        // before this leaves it in place.
        if (deviceNotes_) deviceNotes_->dispose();
        deviceNotes_ = std::move(store);
        const std::optional<boost::json::object> note =
            reviewNoteOf(*deviceNotes_, DeviceNotes::tradeKey(current()));
        // Edits made while the store was loading win over the note. The store is kept either way,
        // because a save needs it.
        if (!note || dirty()) co_return;
        {
            const QSignalBlocker reasonQuiet(reason_);
            const QSignalBlocker lessonsQuiet(lessons_);
            reason_->setPlainText(textOf(*note, "entry_reason"));
            lessons_->setPlainText(textOf(*note, "lessons"));
        }
        growField(reason_);
        growField(lessons_);
        // The device text becomes the kept state; otherwise the form would report unsaved changes
        // right after loading.
        saved_ = fingerprint();
        refreshView();
    } catch (...) {
        // No store: the form keeps the service's values and a save says the notes could not open.
    }
}

// Returns an error text, or none on success. The record starts from the existing note so that
// fields not set here survive; newNote's fields go over it, and the form's values go last.
QCoro::Task<std::optional<QString>> TradeDetailState::writeNote()
{
    if (!deviceNotes_) co_return kNotesClosed;
    const boost::json::object trade = current();
    const std::optional<boost::json::object> existing =
        reviewNoteOf(*deviceNotes_, DeviceNotes::tradeKey(trade));
    boost::json::object record = existing.value_or(boost::json::object());
    for (const auto &entry : DeviceNotes::newNote(trade))
        record[entry.key()] = entry.value();
    // Puts the old id back in case newNote brought its own, so the record stays the same note.
    if (existing && existing->contains("id")) record["id"] = existing->at("id");
    const QString reason = reason_->toPlainText();
    const QString lessons = lessons_->toPlainText();
    record["kind"] = "review";
    record["saved"] = true;
    record["entry_reason"] = utf8(reason);
    record["lessons"] = utf8(lessons);
    // Reason "Breakout" and lessons "Wait" give "Entry context: Breakout", a blank line and
    // "Takeaway: Wait".
    record["text"] =
        utf8(QStringLiteral("Entry context: ") + reason + QStringLiteral("\n\nTakeaway: ") + lessons);
    try {
        co_await deviceNotes_->save(std::move(record));
    } catch (const ApiFailure &failure) {
        co_return failure.message;
    } catch (...) {
        co_return kGenericFailure;
    }
    co_return std::nullopt;
}

// Saves in a fixed order: the device note, then the review with its tags, then the checklist
// answers. A failed note ends it before the service is called, so the writing is on the device
// before anything else changes. self is tested after each wait that is followed by use of a
// member.
QCoro::Task<> TradeDetailState::save()
{
    if (saving_ || config_.readOnly) co_return;
    const QPointer<TradeDetailState> self(this);
    saving_ = true;
    message_.reset();
    messageIsError_ = false;
    refreshView();

    std::optional<QString> error = co_await writeNote();
    if (!self) co_return;
    if (error) {
        finishSave(error);
        co_return;
    }
    const boost::json::object trade = current();
    const QString id = textOf(trade, "id");
    const boost::json::object review = objectOf(trade, "review");
    // The service gets back the reason and lessons it already holds, not the typed ones, which go
    // to the device note. The tags do come from the form.
    boost::json::value entryReason = boost::json::string(utf8(textOf(review, "entry_reason")));
    boost::json::value lessons = boost::json::string(utf8(textOf(review, "lessons")));
    error = co_await controller_.saveReview(id, std::move(entryReason), std::move(lessons), tagList());
    if (!self) co_return;
    // The answers refer to a playbook's checklist, so without a snapshot there is nothing to send.
    // A failure here is reported although the review itself has been saved.
    if (!error && controller_.workspaceLoaded() && snapshot()) {
        try {
            co_await saveChecklistAnswers(controller_, id, answers_);
            if (!self) co_return;
            co_await controller_.refresh();
        } catch (const ApiFailure &failure) {
            error = failure.message;
        } catch (...) {
            error = kGenericFailure;
        }
        // Covers the catch blocks as well: the review may be gone after a failure, and finishSave
        // uses its members.
        if (!self) co_return;
    }
    finishSave(error);
}

void TradeDetailState::finishSave(const std::optional<QString> &error)
{
    saving_ = false;
    messageIsError_ = error.has_value();
    message_ = error ? *error : kSavedText;
    // On an error saved_ stays as it was, so the form remains dirty and the save can be repeated.
    if (!error) saved_ = fingerprint();
    refreshView();
}

QCoro::Task<> TradeDetailState::assignPlaybook(std::optional<QString> key)
{
    // Assigning replaces the checklist answers, so it first goes through the same question as
    // leaving the review.
    if (config_.readOnly || saving_) co_return;
    const QPointer<TradeDetailState> self(this);
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    // Edits the user chose to discard are put back, so "Saved" never stands for writing that was not kept.
    if (dirty()) restoreSaved();
    // Set after the question, because mayLeave refuses while a save is marked as running.
    saving_ = true;
    refreshView();
    try {
        co_await assignReviewPlaybook(controller_, textOf(current(), "id"), key);
        if (!self) co_return;
        co_await controller_.refresh();
        if (!self) co_return;
        // The answers are read from the refreshed trade before the fingerprint is taken, so the
        // form counts as saved with the new version.
        answers_ = objectOf(objectOf(current(), "review"), "checklist_answers");
        saved_ = fingerprint();
        message_ = QStringLiteral("Playbook version assigned.");
        messageIsError_ = false;
    } catch (const ApiFailure &failure) {
        // The failure may arrive after the review was destroyed, so self is tested before the
        // message is stored.
        if (self) {
            message_ = failure.message;
            messageIsError_ = true;
        }
    } catch (...) {
        if (self) {
            message_ = kGenericFailure;
            messageIsError_ = true;
        }
    }
    if (!self) co_return;
    saving_ = false;
    refreshView();
}

} // namespace ambrel

/*
 * Lets the user write notes and tags for a day, and shows their state and any messages below.
 * Typing and the save button only send signals; nothing is stored here. The owner puts texts in
 * silently with setTexts or clear, can compare fingerprints to find changes, and calls refresh to
 * bring the counter, status, button and messages up to date.
 */
#include "journal/calendar_reflection.h"

#include "journal/calendar_parts.h"
#include "ui/divider.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <QBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace ambrel {

using namespace calendar_parts;

namespace {

// A JSON array keeps the border between the two texts: notes "a" with tags "b,c" and notes "a,b"
// with tags "c" give different strings, where plain joining could not tell them apart.
QString fingerprintOf(const QString &notes, const QString &tags)
{
    const boost::json::array pair{boost::json::string(notes.toStdString()),
                                  boost::json::string(tags.toStdString())};
    return QString::fromStdString(boost::json::serialize(pair));
}

} // namespace

CalendarReflection::CalendarReflection(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new Divider(Qt::Horizontal, 1));
    column->addWidget(new StyledText(QStringLiteral("Session reflection"), TextRole::titleMedium));

    notes_ = new TextArea;
    notes_->setObjectName(QStringLiteral("sessionNotes"));
    notes_->setPlaceholderText(QStringLiteral("What stood out today?"));
    // Room for 5 to 10 lines plus 16 pixels; a line spacing of 18 gives 106 to 196. It is measured
    // once, with the font set at this point.
    const int line = notes_->fontMetrics().lineSpacing();
    notes_->setMinimumHeight(5 * line + 16);
    notes_->setMaximumHeight(10 * line + 16);
    column->addWidget(notes_);
    counter_ = mutedText(QString(), 10);
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        // Cuts text typed or pasted past the limit. The blocker keeps setPlainText from calling
        // this handler again, so one change sends one signal, and the cursor is moved because
        // setPlainText puts it back at the start.
        if (notes_->toPlainText().size() > kMaxNotes) {
            const QSignalBlocker block(notes_);
            notes_->setPlainText(notes_->toPlainText().left(kMaxNotes));
            notes_->moveCursor(QTextCursor::End);
        }
        emit edited();
    });

    column->addWidget(mutedText(QStringLiteral("Session tags"), 11));
    tags_ = new QLineEdit;
    tags_->setObjectName(QStringLiteral("sessionTags"));
    tags_->setPlaceholderText(QStringLiteral("Comma separated"));
    tags_->setAccessibleName(QStringLiteral("Session tags"));
    connect(tags_, &QLineEdit::textChanged, this, &CalendarReflection::edited);
    column->addWidget(tags_);

    auto *row = new QHBoxLayout;
    status_ = mutedText(QString(), 10);
    status_->setObjectName(QStringLiteral("sessionStatus"));
    row->addWidget(status_, 1);
    saveButton_ = new QPushButton(QStringLiteral("Save notes"));
    saveButton_->setObjectName(QStringLiteral("saveSessionNotes"));
    setButtonVariant(saveButton_, ButtonVariant::filled);
    connect(saveButton_, &QPushButton::clicked, this, &CalendarReflection::saveRequested);
    row->addWidget(saveButton_);
    column->addLayout(row);
    messages_ = new QVBoxLayout;
    messages_->setSpacing(8);
    column->addLayout(messages_);
}

QString CalendarReflection::fingerprint() const
{
    return fingerprintOf(notes_->toPlainText(), tags_->text());
}

// Signals are blocked so that emptying the editors does not count as an edit. The counter is left
// as it was until the next refresh.
void CalendarReflection::clear()
{
    const QSignalBlocker notesBlock(notes_);
    const QSignalBlocker tagsBlock(tags_);
    notes_->clear();
    tags_->clear();
}

void CalendarReflection::setTexts(const QString &notes, const QString &tags)
{
    const QSignalBlocker notesBlock(notes_);
    const QSignalBlocker tagsBlock(tags_);
    // The limit is applied here as well, because the handler that enforces it does not run while
    // signals are blocked. A fingerprint taken afterwards therefore covers the shortened notes.
    notes_->setPlainText(notes.left(kMaxNotes));
    tags_->setText(tags);
}

// The editors are locked by `idle` alone; `saving` changes only the button's wording, so a caller
// that wants them locked during a save has to pass `idle` as false.
void CalendarReflection::refresh(bool idle, bool dirty, bool saving, bool canSave, bool storageReady,
                                 const std::optional<QString> &notice, const std::optional<QString> &error)
{
    notes_->setEnabled(idle);
    tags_->setEnabled(idle);
    counter_->setText(QStringLiteral("%1/%2").arg(notes_->toPlainText().size()).arg(kMaxNotes));
    status_->setText(dirty ? QStringLiteral("Unsaved changes")
                           : QStringLiteral("Saved independently of trade reviews"));
    saveButton_->setText(saving ? QStringLiteral("Saving…") : QStringLiteral("Save notes"));
    saveButton_->setEnabled(idle && canSave);
    rebuildMessages(storageReady, notice, error);
}

void CalendarReflection::rebuildMessages(bool storageReady, const std::optional<QString> &notice,
                                         const std::optional<QString> &error)
{
    const auto built = std::make_tuple(storageReady, notice, error);
    // Refreshes with the same three inputs keep the notices already shown instead of making new
    // widgets each time.
    if (messagesBuiltFrom_ == built) return;
    messagesBuiltFrom_ = built;
    retireLayoutItems(messages_);
    if (!storageReady)
        messages_->addWidget(
            new Notice(QStringLiteral("Session storage is unavailable. Your existing journal is retained.")));
    // An absent message adds nothing, but one that is present and empty still gets its notice.
    if (notice) messages_->addWidget(new Notice(*notice));
    if (error) messages_->addWidget(new Notice(*error, true));
}

} // namespace ambrel

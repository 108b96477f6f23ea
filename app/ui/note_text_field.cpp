/*
 * Builds a note editor whose height follows its wrapped line count and whose counter follows its
 * text. An edit runs through one textChanged handler, which refreshes height and counter before
 * passing the signal on. Height is also recomputed when the document layout changes size and, one
 * event-loop turn later, when the editor is resized. The length limit is held here for the counter
 * and handed to the editor, so both must change together.
 */
#include "ui/note_text_field.h"

#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {

NoteTextField::NoteTextField(int minLines, int maxLines, bool showCounter, QWidget *parent)
    : QWidget(parent), minLines_(minLines), maxLines_(maxLines)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    label_ = new StyledText(QString(), TextRole::bodySmall, this);
    label_->setObjectName(QStringLiteral("noteFieldLabel"));
    setTone(label_, PaletteRole::secondaryInk);
    label_->hide();
    column->addWidget(label_);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    edit_ = new TextArea(this);
    edit_->setObjectName(QStringLiteral("noteText"));
    edit_->setPlaceholderText(QStringLiteral("What would you like to remember?"));
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setMaxLength(maxLength_);
    row->addWidget(edit_, 1);
    dictate_ = new QToolButton(this);
    dictate_->setObjectName(QStringLiteral("dictateNote"));
    dictate_->setIcon(materialIcon(QStringLiteral("mic")));
    dictate_->setToolTip(QStringLiteral("Dictate note"));
    dictate_->setAccessibleName(QStringLiteral("Dictate note"));
    row->addWidget(dictate_, 0, Qt::AlignTop);
    column->addLayout(row);

    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("noteCounter"));
    counter_->setAlignment(Qt::AlignRight);
    setTextStyle(counter_, TextRole::bodySmall);
    setTone(counter_, PaletteRole::muted);
    counter_->setVisible(showCounter);
    column->addWidget(counter_);

    // Height and counter are brought up to date before the signal goes out, so a listener sees
    // them matching the new text. A programmatic change through setText takes this path too.
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
        updateHeight();
        updateCounter();
        Q_EMIT textChanged();
    });
    connect(dictate_, &QToolButton::clicked, this, &NoteTextField::dictateRequested);
    // Wrapping changes with the width, so the line count is followed, not only the text.
    connect(edit_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &NoteTextField::updateHeight);
    edit_->installEventFilter(this);
    // Nothing has been typed yet, so the signals above have not set the first height and counter
    // text.
    updateHeight();
    updateCounter();
}

QString NoteTextField::text() const
{
    return edit_->toPlainText();
}

void NoteTextField::setText(const QString &text)
{
    // Setting equal text would still reset the cursor and the undo history and emit textChanged,
    // so it stops here.
    if (text == edit_->toPlainText()) return;
    edit_->setPlainText(text);
    edit_->moveCursor(QTextCursor::End);
}

void NoteTextField::setLabel(const QString &label)
{
    label_->setText(label);
    label_->setVisible(!label.isEmpty());
    // Without a label, the hint serves as the name that assistive technology reads.
    edit_->setAccessibleName(label.isEmpty() ? edit_->placeholderText() : label);
}

QString NoteTextField::label() const
{
    return label_->text();
}

void NoteTextField::setReadOnly(bool readOnly)
{
    edit_->setReadOnly(readOnly);
}

void NoteTextField::setMaxLength(int length)
{
    // Out-of-range limits are pulled in: 20000 becomes 10000 and -5 becomes 0. The counter shows
    // this clamped value.
    maxLength_ = std::clamp(length, 0, kMaxLength);
    edit_->setMaxLength(maxLength_);
    updateCounter();
}

void NoteTextField::setDictateEnabled(bool enabled)
{
    dictate_->setEnabled(enabled);
}

QString NoteTextField::counterText() const
{
    return counter_->text();
}

bool NoteTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Lines are laid out again after a width change; the height follows from the event loop.
    if (watched == edit_ && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &NoteTextField::updateHeight);
    // The resize is only observed; the editor still receives it. The timer has this field as its
    // context, so a pending call is dropped if the field is destroyed first.
    return QWidget::eventFilter(watched, event);
}

// Cuts what an insertion (typing or pasting) adds beyond the limit, keeping what was there.
void NoteTextField::updateHeight()
{
    const int height = edit_->height();
    int laidOut = 0;
    // Counts visual lines, not paragraphs: a paragraph wrapped over three lines adds 3. A block
    // that is empty or not yet laid out counts as 1.
    for (QTextBlock block = edit_->document()->begin(); block.isValid(); block = block.next())
        laidOut += std::max(block.layout() ? block.layout()->lineCount() : 1, 1);
    // With limits of 3 and 8, one line still gets the height of 3, and 12 lines get that of 8 and
    // scroll. The minimum must not exceed the maximum, as std::clamp requires.
    const int lines = std::clamp(laidOut, minLines_, maxLines_);
    // Space around the lines: the widget's margins, the document margin above and below, and a
    // fixed 16 pixels.
    const int chrome = edit_->contentsMargins().top() + edit_->contentsMargins().bottom() +
                       static_cast<int>(2 * edit_->document()->documentMargin()) + 16;
    const int wanted = lines * edit_->fontMetrics().lineSpacing() + chrome;
    // Fixing the height resizes the editor, which schedules this method again; the comparison ends
    // that cycle. The minimum is checked too, because a height that matches by chance is not yet
    // fixed.
    if (wanted != height || edit_->minimumHeight() != wanted) edit_->setFixedHeight(wanted);
}

void NoteTextField::updateCounter()
{
    // isHidden tells an explicitly hidden counter from one whose window is not shown yet, so the
    // latter is still filled. A field made without a counter leaves its text empty.
    if (counter_->isHidden()) return;
    counter_->setText(QStringLiteral("%1/%2").arg(edit_->toPlainText().size()).arg(maxLength_));
}

} // namespace ambrel

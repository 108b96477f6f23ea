/*
 * A plain-text editor that limits its length after the fact: the document reports each change, and
 * limitInsertion removes the excess from the end of what was just inserted. setMaxLength sends
 * text already present through the same path. Pasted or dropped data is checked for text before
 * the base class handles it, and Ctrl+Tab is taken before the base class sees the key.
 */
#include "ui/text_area.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace ambrel {

TextArea::TextArea(QWidget *parent) : TextArea(QString(), parent)
{
}

TextArea::TextArea(const QString &text, QWidget *parent) : QPlainTextEdit(text, parent)
{
    setTabChangesFocus(true);
    connect(document(), &QTextDocument::contentsChange, this, &TextArea::limitInsertion);
}

void TextArea::setMaxLength(int length)
{
    maxLength_ = std::max(length, 0);
    // characterCount includes the closing block separator, hence the minus one. Passing the whole
    // text as one insertion at 0 makes the cut fall at its end.
    const int excess = document()->characterCount() - 1 - maxLength_;
    if (maxLength_ > 0 && excess > 0) limitInsertion(0, 0, document()->characterCount() - 1);
}

void TextArea::limitInsertion(int position, int /*removed*/, int added)
{
    if (maxLength_ <= 0 || added <= 0) return;
    QTextDocument *document = this->document();
    const int length = document->characterCount() - 1;
    const int excess = length - maxLength_;
    if (excess <= 0) return;
    // A paste into an empty document counts the closing block separator among the added
    // characters, so the reported end may lie one past the text's end.
    const int end = std::min(position + added, length);
    // With a limit of 10, inserting 5 characters at position 3 of an 8-character text gives length
    // 13 and end 8, so positions 5 to 8 go and the old tail stays.
    int cut = std::min(excess, end - position);
    if (cut <= 0) return;
    // A character of two units is cut whole, never in half.
    if (cut < end - position && document->characterAt(end - cut).isLowSurrogate() &&
        document->characterAt(end - cut - 1).isHighSurrogate())
        ++cut;
    QTextCursor cursor(document);
    cursor.setPosition(end - cut);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

bool TextArea::holdsText(const QMimeData *source)
{
    return source && !source->formats().isEmpty() && source->hasText();
}

bool TextArea::canInsertFromMimeData(const QMimeData *source) const
{
    return holdsText(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void TextArea::insertFromMimeData(const QMimeData *source)
{
    if (!holdsText(source)) return;
    QPlainTextEdit::insertFromMimeData(source);
}

void TextArea::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
        if (tabInsertable_ && !isReadOnly()) insertPlainText(QStringLiteral("\t"));
        // Accepted even when no tab is typed, so the key does not travel on to the parent widget.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace ambrel

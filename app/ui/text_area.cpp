#include "ui/text_area.h"

#include <QKeyEvent>
#include <QMimeData>

namespace ambrel {

TextArea::TextArea(QWidget *parent) : TextArea(QString(), parent)
{
}

TextArea::TextArea(const QString &text, QWidget *parent) : QPlainTextEdit(text, parent)
{
    setTabChangesFocus(true);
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
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace ambrel

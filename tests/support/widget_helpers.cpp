#include "support/widget_helpers.h"

namespace ambrel::test {

QStringList visibleTexts(const QWidget &root)
{
    QStringList texts;
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&root)) texts.append(label->text());
    }
    for (const QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(&root)) texts.append(button->text());
    }
    return texts;
}

} // namespace ambrel::test

/*
 * Makes the heading, paragraph and button widgets of the owner's panels in their common style, and
 * swaps the contents of a notice column.
 */
#include "account/owner_panel_parts.h"

#include "ui/styled_text.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

StyledText *ownerHeading(const QString &text, QWidget *parent)
{
    auto *heading = new StyledText(text, TextRole::titleLarge, parent);
    heading->setObjectName(QStringLiteral("ownerPanelHeading"));
    return heading;
}

StyledText *ownerParagraph(const QString &text, QWidget *parent)
{
    auto *paragraph = new StyledText(text, TextRole::bodyMedium, parent);
    paragraph->setWordWrap(true);
    return paragraph;
}

QPushButton *ownerButton(const QString &text, const QString &objectName, ButtonVariant variant,
                         QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Inside a QDialog a push button is auto-default unless told otherwise, so Enter could press
    // it.
    button->setAutoDefault(false);
    button->setMinimumHeight(40);
    setButtonVariant(button, variant);
    return button;
}

void replaceNotices(QVBoxLayout &column, const QList<QWidget *> &views)
{
    // takeAt() gives up the item, and deleting an item does not delete its widget, so both are
    // freed here; the widget pointer has to be read first.
    while (QLayoutItem *item = column.takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (QWidget *view : views)
        column.addWidget(view);
}

} // namespace ambrel

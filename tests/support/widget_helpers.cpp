#include "support/widget_helpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>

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

void chooseOption(QComboBox &select, const QString &label)
{
    const int row = select.findText(label);
    QVERIFY2(row >= 0, qPrintable(label));
    select.showPopup();
    QAbstractItemView *list = select.view();
    QTRY_VERIFY(list->isVisible());
    // The list ignores the release of the click that opened it for a double-click interval.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // A list opened near the screen's top edge is cut short: scroll to the option first.
    const QModelIndex option = list->model()->index(row, 0);
    list->scrollTo(option);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(option).center());
    QTRY_VERIFY(!list->isVisible());
}

} // namespace ambrel::test

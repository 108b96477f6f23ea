/*
 * Searches live widgets for what a user would see: an open dialog, or the texts of shown notices.
 */
#include "support/screen_queries.h"

#include "ui/notice.h"

#include <QApplication>

namespace ambrel::test {

QDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible()) return dialog;
        for (QDialog *dialog : widget->findChildren<QDialog *>())
            if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

QStringList noticeTexts(const QWidget &root, bool errors)
{
    QStringList texts;
    // Visibility is judged relative to root, so notices count even when root itself is not shown.
    for (const Notice *notice : root.findChildren<Notice *>())
        if (notice->isError() == errors && notice->isVisibleTo(&root)) texts << notice->text();
    return texts;
}

} // namespace ambrel::test

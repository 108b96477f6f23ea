#pragma once

#include <QDialog>
#include <QStringList>
#include <QWidget>

namespace ambrel::test {

// The dialog shown now (a window of its own or a child of one), or none.
QDialog *openDialog();

// The texts of the error (`errors`) or plain notices shown under `root`, top to bottom.
QStringList noticeTexts(const QWidget &root, bool errors);

} // namespace ambrel::test

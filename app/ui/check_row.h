#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QEvent;
class QObject;

namespace ambrel {

// A checkbox whose text wraps, with an optional small muted line under it; a
// click on either text ticks it as well. Disable the row, not the box.
class CheckRow : public QWidget {
    Q_OBJECT
public:
    CheckRow(const QString &text, const QString &objectName, const QString &subtitle = QString(),
             QWidget *parent = nullptr);

    QCheckBox *checkBox() const { return box_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCheckBox *box_;
};

} // namespace ambrel

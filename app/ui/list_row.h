#pragma once

#include <QString>
#include <QToolButton>

class QLabel;

namespace ambrel {

// A tappable list row: a leading Material icon, a title with an optional subtitle below it, and a
// trailing chevron; the whole row is the button.
class ListRow : public QToolButton {
    Q_OBJECT
public:
    ListRow(const QString &icon, const QString &title, const QString &subtitle = {},
            QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;

private:
    QLabel *title_;
    QLabel *subtitle_ = nullptr;
};

} // namespace ambrel

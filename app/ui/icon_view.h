#pragma once

#include "ui/palette.h"

#include <QWidget>

#include <optional>

namespace ambrel {

// One Material icon, a square of the given side, painted in a palette role of
// the theme in effect (so it follows the brightness).
class IconView : public QWidget {
    Q_OBJECT
public:
    IconView(const QString &name, int size, PaletteRole role = PaletteRole::secondaryInk,
             QWidget *parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString &name);
    void setRole(PaletteRole role);
    PaletteRole role() const { return role_; }

    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString name_;
    int size_;
    PaletteRole role_;
};

} // namespace ambrel

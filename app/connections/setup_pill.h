#pragma once

#include "ui/palette.h"

#include <QColor>
#include <QLabel>
#include <QString>

#include <variant>

namespace ambrel {

// A small letter-spaced capital label ("LET’S CONNECT YOUR BROKER", "STEP 01").
// Given a palette role it follows the theme; a fixed colour passes through the
// palette's mapping of the older fixed colours.
class SetupPill : public QLabel {
    Q_OBJECT
public:
    SetupPill(const QString &text, PaletteRole role, QWidget *parent = nullptr);
    SetupPill(const QString &text, const QColor &color, QWidget *parent = nullptr);

    // The colour it paints in now.
    QColor shownColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setUp();

    std::variant<PaletteRole, QColor> color_;
};

} // namespace ambrel

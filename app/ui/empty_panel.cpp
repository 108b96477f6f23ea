/*
 * Stacks an icon, a heading and a message in one column and centres that column in the panel.
 */
#include "ui/empty_panel.h"

#include "ui/icon_view.h"
#include "ui/styled_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ambrel {

EmptyPanel::EmptyPanel(const QString &icon, const QString &title, const QString &body, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 18, 0, 18);
    auto *column = new QWidget(this);
    column->setMaximumWidth(460);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no spacing of its own, the layout's only gaps are the explicit 18 and 8.
    layout->setSpacing(0);

    layout->addWidget(new IconView(icon, 32, PaletteRole::accent, column), 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    auto *heading = new StyledText(title, TextRole::titleMedium, column);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    layout->addSpacing(8);
    auto *message = new StyledText(body, TextRole::bodyMedium, column);
    message->setLineHeight(1.6);
    setTone(message, PaletteRole::muted);
    message->setAlignment(Qt::AlignHCenter);
    layout->addWidget(message);

    outer->addStretch();
    // The column has the only stretch factor, so it grows first, up to its maximum; the side
    // stretches share the rest. In a panel 800 wide it gets 460, with 170 on each side.
    outer->addWidget(column, 1);
    outer->addStretch();
}

} // namespace ambrel

/*
 * Arranges an icon, a column of one or two texts and an optional trailing widget in a row, and
 * lets the texts change later without rebuilding it.
 */
#include "ui/overview_panel_heading.h"

#include "ui/icon_view.h"
#include "ui/styled_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ambrel {

OverviewPanelHeading::OverviewPanelHeading(const QString &icon, const QString &title,
                                           const std::optional<QString> &subtitle, QWidget *trailing,
                                           QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new IconView(icon, 23, PaletteRole::secondaryInk, this));
    row->addSpacing(12);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *heading = new StyledText(title, TextRole::titleLarge, this);
    // Starts from the role's font, so its family and size stay and only weight and spacing change.
    // The spacing is absolute, so it is scaled with the text.
    QFont font = heading->font();
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.4 * textScaleFactor());
    heading->setFont(font);
    column->addWidget(heading);
    title_ = heading;
    if (subtitle) column->addWidget(subtitle_ = new StyledText(*subtitle, TextRole::bodySmall, this));
    // The text column takes all spare width, which pushes the trailing widget to the far edge.
    row->addLayout(column, 1);

    if (trailing) {
        row->addSpacing(8);
        row->addWidget(trailing);
    }
}

QString OverviewPanelHeading::title() const
{
    return title_->text();
}

void OverviewPanelHeading::setTexts(const QString &title, const QString &subtitle)
{
    if (title_->text() != title) title_->setText(title);
    // Leaving out the subtitle argument empties an existing subtitle rather than keeping its text.
    if (subtitle_ && subtitle_->text() != subtitle) subtitle_->setText(subtitle);
}

} // namespace ambrel

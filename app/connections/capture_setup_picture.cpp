/*
 * Builds a static picture of a tree out of labels and icons in one column, with a rounded box
 * painted behind them. The constructor does all the work once, choosing the wording by terminal;
 * after that only the box is redrawn. The column's margins and the painted box share one spacing
 * constant, so they have to change together.
 */
#include "connections/capture_setup_picture.h"

#include "connections/picture_parts.h"
#include "ui/divider.h"
#include "ui/icon_view.h"
#include "ui/journal_mark.h"
#include "ui/palette.h"
#include "ui/styled_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace ambrel {
namespace {

constexpr int kSpace = 14; // above and below the box, and its inset

// The row has no parent yet; adding it to the column hands over ownership. Tree depth is just the
// left margin: 0 for the heading, 16 for the folder, 32 for the add-on.
QHBoxLayout *indented(int indent)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(indent, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

} // namespace

CaptureSetupPicture::CaptureSetupPicture(bool usesMt4, QWidget *parent) : QWidget(parent), usesMt4_(usesMt4)
{
    setObjectName(QStringLiteral("captureSetupPicture"));
    auto *column = new QVBoxLayout(this);
    // The vertical margin is doubled because the box itself starts `kSpace` down: 14 outside it
    // plus 14 inside puts the content at 28. Sideways the box fills the widget, so one `kSpace` is
    // enough.
    column->setContentsMargins(kSpace, 2 * kSpace, kSpace, 2 * kSpace);
    column->setSpacing(8);

    auto *heading = indented(0);
    heading->addWidget(new IconView(QStringLiteral("account_tree"), 17, PaletteRole::ink, this));
    auto *title = new StyledText(usesMt4 ? QStringLiteral("MT4 Navigator") : QStringLiteral("MT5 Navigator"),
                                 TextRole::titleMedium, this);
    title->setObjectName(QStringLiteral("navigatorTitle"));
    heading->addWidget(title, 1);
    column->addLayout(heading);
    column->addWidget(new Divider(Qt::Horizontal, 9, this));

    column->addWidget(
        picture::text(QStringLiteral("⌄  Indicators"), 12, QFont::Normal, PaletteRole::ink, this));
    auto *folder = indented(16);
    folder->addWidget(picture::text(QStringLiteral("⌄  Ambrel"), 12, QFont::Normal, PaletteRole::ink, this));
    column->addLayout(folder);
    auto *addOn = indented(32);
    addOn->addWidget(new JournalMark(22, this));
    const QString name = usesMt4 ? QStringLiteral("AmbrelMT4") : QStringLiteral("AmbrelCapture");
    auto *label = picture::text(name + QStringLiteral("  →  drag to a chart"), 12, QFont::Normal,
                                PaletteRole::ink, this);
    label->setObjectName(QStringLiteral("captureAddOn"));
    addOn->addWidget(label, 1);
    column->addLayout(addOn);
}

// Child widgets paint after their parent, so the box lies beneath the labels. In a widget 200 high
// it runs from 14 to 186.
void CaptureSetupPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppPalette::of(this).fill());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, kSpace, 0, -kSpace), 14, 14);
}

} // namespace ambrel

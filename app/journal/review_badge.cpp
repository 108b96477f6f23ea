/*
 * Draws a trade's review state as a small rounded badge and supplies its label text. The public
 * constructors derive a label and a state from either record type and hand them to the private
 * one, which sets the text tone. paintEvent() then picks the box from the same stored state.
 */
#include "journal/review_badge.h"

#include "core/trade_records.h"

#include "core/formatting.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QPainter>

namespace ambrel {
namespace {

constexpr qreal kTextSize = 12;
constexpr qreal kRadius = 4;
constexpr qreal kReviewedOpacity = 0.16;
constexpr qreal kDraftOpacity = 0.18;

QString labelOf(const QString &state)
{
    if (state == QLatin1String("reviewed")) return QStringLiteral("Reviewed");
    if (state == QLatin1String("draft")) return QStringLiteral("Draft");
    return QStringLiteral("To review");
}

} // namespace

QString reviewLabel(const boost::json::object &trade)
{
    return labelOf(reviewState(trade));
}

QString reviewLabel(const RecordObject &trade)
{
    return labelOf(reviewState(trade));
}

ReviewBadge::ReviewBadge(const boost::json::object &trade, QWidget *parent)
    : ReviewBadge(reviewLabel(trade), reviewState(trade), parent)
{
}

ReviewBadge::ReviewBadge(const RecordObject &trade, QWidget *parent)
    : ReviewBadge(reviewLabel(trade), reviewState(trade), parent)
{
}

ReviewBadge::ReviewBadge(const QString &label, const QString &state, QWidget *parent)
    : QLabel(label, parent), state_(state)
{
    setObjectName(QStringLiteral("reviewBadge"));
    setFont(appFont(kTextSize * textScaleFactor(), QFont::DemiBold));
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 3, 8, 3);
    // The fixed policy keeps layouts from stretching the badge. The box fills the whole widget, so
    // the margins above act as padding around the text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (state_ == QLatin1String("reviewed"))
        setTone(this, PaletteRole::positive);
    else if (state_ == QLatin1String("draft"))
        setTone(this, PaletteRole::accent);
    else
        setTone(this, PaletteRole::ink);
}

void ReviewBadge::paintEvent(QPaintEvent *event)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (state_ == QLatin1String("reviewed") || state_ == QLatin1String("draft")) {
        const bool reviewed = state_ == QLatin1String("reviewed");
        QColor fill = reviewed ? palette.positive() : palette.accent();
        fill.setAlphaF(reviewed ? kReviewedOpacity : kDraftOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, kRadius, kRadius);
    } else if (state_ == QLatin1String("to_review")) {
        // The outline needs the exact state "to_review", while labelOf() gives its label to every
        // other unknown state too.
        painter.setPen(QPen(palette.line(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, kRadius, kRadius);
    }
    // QLabel paints with its own painter, and a widget can have only one active at a time, so this
    // one ends first. The text then lands on top of the box.
    painter.end();
    QLabel::paintEvent(event);
}

} // namespace ambrel

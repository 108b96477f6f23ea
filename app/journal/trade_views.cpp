/*
 * Builds the small read-only widgets that trade pages reuse: a platform-and-account line, a side
 * badge and a label-and-value row. Text scale and fonts are read once in the constructors, and
 * colours come from palette roles. The source line's overloads first turn their record into a
 * TradeSource and then share one constructor. A badge never changes side after it is built, so
 * showSideBadge swaps in a new one when the direction's side differs, and callers must go on with
 * the pointer it returns.
 */
#include "journal/trade_views.h"

#include "core/journal_data.h"
#include "journal/journal_format.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace ambrel {
namespace {

constexpr qreal kSourceTextSize = 12;
constexpr qreal kSourceLineHeight = 1.4;
constexpr qreal kSourceIconSize = 14;
constexpr int kSourceIconGap = 6;

constexpr qreal kBadgeTextSize = 12;
constexpr qreal kBadgeFillOpacity = 0.18;
constexpr qreal kBadgeRadius = 4;

// Not multiplied by the text scale, so at larger text a label has the same 110 pixels and may wrap
// sooner.
constexpr int kDetailLabelWidth = 110;
constexpr int kDetailInset = 7;
// Inside the label column, so a wrapped label never touches its value.
constexpr int kDetailLabelGap = 10;

} // namespace

TradeSourceLabel::TradeSourceLabel(const TradeSource &source, int maxLines, QWidget *parent) : QWidget(parent)
{
    const double scale = textScaleFactor();
    const QFont font = appFont(kSourceTextSize * scale, QFont::Medium);
    const int iconSize = qRound(kSourceIconSize * scale);
    // The icon sits in the middle of the first line box, however many lines follow.
    const qreal lineBox = qMax(QFontMetricsF(font).height(), kSourceLineHeight * font.pixelSize());
    // With a 12 pixel font and the 16.8 pixel line box the taller, a 14 pixel icon gets (16.8 -
    // 14) / 2 = 1.4, rounded to 1. An icon taller than the box gets 0, never a negative margin.
    const int iconTop = qMax(0, static_cast<int>(std::lround((lineBox - iconSize) / 2)));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSourceIconGap);

    icon_ = new IconView(source.platformIcon, iconSize, PaletteRole::muted, this);
    auto *iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, iconTop, 0, 0);
    iconColumn->addWidget(icon_);
    // Takes up the spare height below the icon, so a second text line does not pull the icon down
    // from the first.
    iconColumn->addStretch();
    layout->addLayout(iconColumn);

    label_ = new StyledText(source.text(), this);
    label_->setFont(font);
    label_->setLineHeight(kSourceLineHeight);
    // Out-of-range requests are clamped: 0 gives one line and 5 gives two.
    label_->setMaxLines(qBound(1, maxLines, 2));
    setTone(label_, PaletteRole::muted);
    layout->addWidget(label_, 1, Qt::AlignTop);

    setToolTip(source.text());
}

// The record is resolved before the shared constructor runs, and this widget stores neither data
// nor trade, so later changes to them do not reach the label.
TradeSourceLabel::TradeSourceLabel(const JournalData &data, const TradeRecord &trade, int maxLines,
                                   QWidget *parent)
    : TradeSourceLabel(tradeSource(data, trade), maxLines, parent)
{
}

TradeSourceLabel::TradeSourceLabel(const JournalData &data, const boost::json::object &trade, int maxLines,
                                   QWidget *parent)
    : TradeSourceLabel(tradeSource(data, trade), maxLines, parent)
{
}

TradeSourceLabel::TradeSourceLabel(const RefsOf<boost::json::object> &accounts, const TradeRecord &trade,
                                   int maxLines, QWidget *parent)
    : TradeSourceLabel(tradeSource(accounts, trade), maxLines, parent)
{
}

TradeSourceLabel::TradeSourceLabel(const RefsOf<boost::json::object> &accounts,
                                   const boost::json::object &trade, int maxLines, QWidget *parent)
    : TradeSourceLabel(tradeSource(accounts, trade), maxLines, parent)
{
}

QString TradeSourceLabel::text() const
{
    return label_->text();
}

QString TradeSourceLabel::iconName() const
{
    return icon_->name();
}

// The side is fixed here once, so the text, the tone and the painted fill cannot disagree.
SideBadge::SideBadge(const QString &direction, QWidget *parent) : QLabel(parent), long_(longSide(direction))
{
    setObjectName(QStringLiteral("sideBadge"));
    setText(long_ ? QStringLiteral("Long") : QStringLiteral("Short"));
    setFont(appFont(kBadgeTextSize * textScaleFactor(), QFont::DemiBold));
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 3, 8, 3);
    // Keeps the badge at its size hint, so a wide layout does not stretch the coloured fill.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTone(this, long_ ? PaletteRole::positive : PaletteRole::negative);
}

void SideBadge::paintEvent(QPaintEvent *event)
{
    // Read at each paint rather than stored, so a repaint uses the palette then in force.
    const AppPalette palette = AppPalette::of(this);
    QColor fill = long_ ? palette.positive() : palette.negative();
    fill.setAlphaF(kBadgeFillOpacity);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), kBadgeRadius, kBadgeRadius);
    // The base class opens its own painter on this widget, so this one must end first. The text is
    // drawn after the fill and stays on top.
    painter.end();
    QLabel::paintEvent(event);
}

// The slot must already have a layout. Sides are compared, not strings: going from "short" to
// "sell" keeps the badge, since both show "Short". A null badge always leads to a new one.
SideBadge *showSideBadge(QWidget &slot, SideBadge *shown, const QString &direction)
{
    if (shown && shown->isLong() == SideBadge::longSide(direction)) return shown;
    retireLayoutItems(slot.layout());
    auto *badge = new SideBadge(direction);
    // The badge was made without a parent; adding it to the installed layout makes the slot its
    // owner.
    slot.layout()->addWidget(badge);
    return badge;
}

Detail::Detail(const QString &label, const QString &value, QWidget *parent) : QWidget(parent)
{
    const QFont font = textStyleFont(TextRole::bodyMedium);
    const qreal lineHeight = textStyle(TextRole::bodyMedium).lineHeight;

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kDetailInset, 0, kDetailInset);
    layout->setSpacing(0);

    label_ = new StyledText(label, this);
    label_->setFont(font);
    label_->setLineHeight(lineHeight);
    // The fixed width includes the right margin set below, leaving 110 - 10 = 100 pixels for the
    // label's text.
    label_->setFixedWidth(kDetailLabelWidth);
    label_->setContentsMargins(0, 0, kDetailLabelGap, 0);
    setTone(label_, PaletteRole::muted);
    layout->addWidget(label_, 0, Qt::AlignTop);

    value_ = new StyledText(value, this);
    value_->setFont(font);
    value_->setLineHeight(lineHeight);
    setTone(value_, PaletteRole::ink);
    layout->addWidget(value_, 1, Qt::AlignTop);
}

QString Detail::label() const
{
    return label_->text();
}

QString Detail::value() const
{
    return value_->text();
}

} // namespace ambrel

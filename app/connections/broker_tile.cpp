/*
 * Paints a card-shaped button entirely by hand and runs a callback when it is clicked. Pointer
 * enter and leave start an animation between 0 and 1; each step asks for a repaint, and painting
 * turns the current value and the pressed state into a small shift of the background colour.
 * Availability changes the border, corner glyph and subtitle colour, but not whether a click is
 * passed on.
 */
#include "connections/broker_tile.h"

#include "connections/broker_mark.h"
#include "ui/focus_ring.h"
#include "ui/fonts.h"
#include "ui/palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace ambrel {
namespace {

constexpr int kNameSize = 14;
constexpr int kSubtitleSize = 11;
constexpr int kStateIconSize = 18;

// Moves each channel linearly from `base` towards `over`: 0 gives `base`, 1 gives `over`. A
// channel going from 1.0 to 0.0 with amount 0.1 comes out at 0.9. Alpha is not carried over, so
// the result is opaque.
QColor blend(const QColor &base, const QColor &over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

} // namespace

BrokerTile::BrokerTile(QString provider, QString name, QString subtitle, bool available,
                       std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), provider_(std::move(provider)), name_(std::move(name)),
      subtitle_(std::move(subtitle)), available_(available), onTap_(std::move(onTap)),
      hover_(new QVariantAnimation(this))
{
    // Reads the member, not the parameter, because `provider` has already been moved from at this
    // point.
    setObjectName(QStringLiteral("brokerTile-") + provider_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMinimumHeight(kMinHeight);
    setAccessibleName(name_ + QStringLiteral(". ") + subtitle_);
    setText(name_);
    hover_->setDuration(200);
    hover_->setStartValue(0.0);
    // Both ends at 0 keep the tile at rest until the first enter event sets a real target.
    hover_->setEndValue(0.0);
    connect(hover_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty callback is allowed; the click then does nothing.
        if (onTap_) onTap_();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
}

QSize BrokerTile::sizeHint() const
{
    return QSize(212, kMinHeight);
}

QSize BrokerTile::minimumSizeHint() const
{
    // At 120 wide the inset leaves 84, enough for the 44 mark and the 18 glyph side by side with
    // 22 between them.
    return QSize(120, kMinHeight);
}

void BrokerTile::enterEvent(QEnterEvent *event)
{
    animateHover(true);
    QAbstractButton::enterEvent(event);
}

void BrokerTile::leaveEvent(QEvent *event)
{
    animateHover(false);
    QAbstractButton::leaveEvent(event);
}

// Starts from the value reached so far, so a pointer that leaves halfway through fades back from
// about 0.5 instead of jumping to 1 first. The value has to be read before the start value is
// replaced.
void BrokerTile::animateHover(bool hovered)
{
    const qreal now = hover_->currentValue().isValid() ? hover_->currentValue().toReal() : 0.0;
    hover_->stop();
    hover_->setStartValue(now);
    hover_->setEndValue(hovered ? 1.0 : 0.0);
    hover_->start();
}

void BrokerTile::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the centre of the 1-pixel border on pixel centres, so it stays
    // sharp and is not cut off at the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // The surface lifts towards the ink a little on hover and a little more while pressed.
    const qreal hovered = hover_->currentValue().isValid() ? hover_->currentValue().toReal() : 0.0;
    // The two parts add up: full hover gives 0.04, and pressing on top of that gives 0.10.
    const qreal lift = 0.04 * hovered + (isDown() ? 0.06 : 0.0);
    QColor border = available_ ? palette.accent() : palette.line();
    if (available_) border.setAlphaF(0.3);
    painter.setPen(QPen(border, 1));
    painter.setBrush(blend(palette.surface(), palette.ink(), lift));
    painter.drawRoundedRect(card, kRadius, kRadius);

    const QRectF inner = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    BrokerMark::paint(painter, QRectF(inner.topLeft(), QSizeF(kMarkSize, kMarkSize)), provider_, palette);
    if (const auto glyph =
            materialGlyph(available_ ? QStringLiteral("north_east") : QStringLiteral("schedule"))) {
        painter.setPen(palette.muted());
        painter.setFont(materialIconFont(kStateIconSize));
        painter.drawText(QRectF(inner.right() - kStateIconSize, inner.top(), kStateIconSize, kStateIconSize),
                         Qt::AlignCenter, QString(*glyph));
    }

    const QFont subtitleFont = appFont(kSubtitleSize);
    const QFont nameFont = appFont(kNameSize, QFont::DemiBold);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const QFontMetricsF nameMetrics(nameFont);
    // Text is placed from the bottom up: subtitle on the inset's lower edge, name 4 pixels above
    // it. Extra height therefore opens between the mark and the name.
    const qreal subtitleTop = inner.bottom() - subtitleMetrics.height();
    const qreal nameTop = subtitleTop - 4 - nameMetrics.height();
    painter.setFont(nameFont);
    painter.setPen(palette.ink());
    painter.drawText(QRectF(inner.left(), nameTop, inner.width(), nameMetrics.height()), Qt::AlignLeft,
                     nameMetrics.elidedText(name_, Qt::ElideRight, inner.width()));
    painter.setFont(subtitleFont);
    painter.setPen(available_ ? palette.positive() : palette.muted());
    painter.drawText(QRectF(inner.left(), subtitleTop, inner.width(), subtitleMetrics.height()),
                     Qt::AlignLeft, subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, inner.width()));
    // The app's 2-pixel ring, as plain to see as the chosen tile's accent.
    paintFocusRing(painter, *this, QRectF(rect()), kRadius);
}

} // namespace ambrel

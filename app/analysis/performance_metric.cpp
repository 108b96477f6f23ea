/*
 * Builds a metric card with an optional progress bar, and updates both in place where the card's
 * form allows. The constructor fixes that form: the colour role and whether a bar exists. setValue
 * refuses a change to either, and otherwise moves the bar and swaps the figure only when its text
 * differs. The bar also registers an accessibility interface, so that its value is read out as
 * words.
 */
#include "analysis/performance_metric.h"

#include "analysis/performance_icon.h"
#include "analysis/tabular_text.h"
#include "ui/palette.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/widget_lifetime.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace ambrel {
namespace {

// Screen readers read the bar's value as words rather than a bare number.
class FractionBarAccessible : public QAccessibleWidget {
public:
    explicit FractionBarAccessible(FractionBar *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar, QStringLiteral("Priced trades"))
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // The cast holds because the constructor accepts only a FractionBar; other kinds of text
        // come from the base class.
        if (kind == QAccessible::Value) return static_cast<FractionBar *>(widget())->valueText();
        return QAccessibleWidget::text(kind);
    }
};

// Qt offers objects of other classes here too; null leaves them to the other factories.
QAccessibleInterface *fractionBarAccessible(const QString &, QObject *object)
{
    if (auto *bar = qobject_cast<FractionBar *>(object)) return new FractionBarAccessible(bar);
    return nullptr;
}

void installAccessibleFactory()
{
    // A static local is initialised once, so the factory is installed with the first bar and not
    // again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(fractionBarAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

FractionBar::FractionBar(double fraction, QWidget *parent)
    : QWidget(parent), fraction_(qBound(0.0, fraction, 1.0))
{
    installAccessibleFactory();
    setAccessibleName(QStringLiteral("Priced trades"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString FractionBar::valueText() const
{
    return QString::number(std::lround(fraction_ * 100)) + QStringLiteral(" percent");
}

void FractionBar::setFraction(double fraction)
{
    fraction = qBound(0.0, fraction, 1.0);
    // Compared after clamping, so 1.2 given to a full bar causes no repaint.
    if (fraction == fraction_) return;
    fraction_ = fraction;
    update();
}

void FractionBar::paintEvent(QPaintEvent *)
{
    const AppPalette colors = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    // Half the height rounds the ends fully: 2 at the fixed height of 4.
    const qreal radius = track.height() / 2;
    painter.setBrush(colors.line());
    painter.drawRoundedRect(track, radius, radius);
    if (fraction_ <= 0) return;
    painter.setBrush(colors.accent());
    painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction_, track.height()),
                            radius, radius);
}

PerformanceMetric::PerformanceMetric(const QString &icon, const QString &title, const QString &value,
                                     PaletteRole color, std::optional<double> fraction, QWidget *parent)
    : Glass(nullptr, QMargins(14, 12, 14, 12), parent), value_(value), color_(color)
{
    setMinimumHeight(56);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // An ink figure gets an accent icon, while color_ keeps ink for the comparison in setValue.
    const PaletteRole tint = color == PaletteRole::ink ? PaletteRole::accent : color;
    row->addWidget(new PerformanceIcon(icon, tint, content), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = new StyledText(title, TextRole::bodySmall, content);
    heading->setMaxLines(1);
    texts->addWidget(heading);
    figure_ = new TabularText(value, smallFont(21, QFont::Bold), color, content);
    figure_->setObjectName(QStringLiteral("performanceMetricValue"));
    texts->addWidget(figure_);
    texts_ = texts;
    row->addLayout(texts, 1);
    column->addLayout(row);
    // Without a fraction bar_ stays null, which setValue later reads as a card without a bar.
    if (fraction) {
        bar_ = new FractionBar(*fraction, content);
        column->addWidget(bar_);
    }
    setChild(content);
}

bool PerformanceMetric::setValue(const QString &value, PaletteRole color, std::optional<double> fraction)
{
    // Tested before anything changes, so false leaves the card as it was. Past this line a
    // fraction is present exactly when bar_ is.
    if (color != color_ || fraction.has_value() != (bar_ != nullptr)) return false;
    // Comes before the text comparison because the fraction can move while the text stays the
    // same.
    if (bar_) bar_->setFraction(*fraction);
    if (value == value_) return true;
    value_ = value;
    auto *figure = new TabularText(value, smallFont(21, QFont::Bold), color, figure_->parentWidget());
    figure->setObjectName(QStringLiteral("performanceMetricValue"));
    // replaceWidget hands back the old layout item, which the caller must delete; the old figure
    // itself survives and is retired next.
    delete texts_->replaceWidget(figure_, figure);
    // The exchange points figure_ at the new widget before the old one is given up.
    retireWidget(std::exchange(figure_, figure));
    // A child created under a visible parent starts hidden, so it is shown explicitly.
    figure_->show();
    return true;
}

} // namespace ambrel

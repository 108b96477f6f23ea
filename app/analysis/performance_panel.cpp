/*
 * Arranges a heading, an optional toggle and a child in one column, and moves the toggle between
 * the heading row and its own line as the width changes. Each resize goes through placeToggle,
 * which sets the toggle's scale and changes rows only when the width crosses the limit.
 * setSubtitle and setChild swap a widget at its place in the layout and pass the old one to
 * retireWidget.
 */
#include "analysis/performance_panel.h"

#include "analysis/performance_toggle.h"
#include "ui/overview_panel_heading.h"
#include "ui/text_scale.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <utility>

namespace ambrel {

PerformancePanel::PerformancePanel(const QString &icon, const QString &title,
                                   const std::optional<QString> &subtitle, PerformanceToggle *toggle,
                                   QWidget *child, QWidget *parent)
    : QWidget(parent), toggle_(toggle), child_(child), icon_(icon), title_(title), subtitle_(subtitle)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    headingRow_ = new QHBoxLayout;
    headingRow_->setSpacing(8);
    heading_ = new OverviewPanelHeading(icon, title, subtitle, nullptr, this);
    headingRow_->addWidget(heading_, 1);
    layout->addLayout(headingRow_);
    toggleLine_ = new QHBoxLayout;
    toggleLine_->setContentsMargins(0, 0, 0, 0);
    toggleLine_->addStretch();
    layout->addLayout(toggleLine_);
    if (toggle_) {
        toggle_->setParent(this);
        // Agrees with toggleInHeading_ starting as true: placeToggle moves the toggle only when
        // that flag changes.
        headingRow_->addWidget(toggle_, 0, Qt::AlignVCenter);
    }
    layout->addSpacing(14);
    if (child_) layout->addWidget(child_, 1);
}

void PerformancePanel::setSubtitle(const std::optional<QString> &subtitle)
{
    if (subtitle == subtitle_) return;
    const bool inPlace = subtitle && subtitle_;
    subtitle_ = subtitle;
    if (inPlace) {
        heading_->setTexts(title_, *subtitle_);
        return;
    }
    auto *heading = new OverviewPanelHeading(icon_, title_, subtitle_, nullptr, this);
    // replaceWidget hands back the old heading's layout item, which the caller then owns, hence
    // the delete; the heading widget itself is retired separately.
    delete headingRow_->replaceWidget(heading_, heading);
    retireWidget(std::exchange(heading_, heading));
    heading_->show();
}

void PerformancePanel::setChild(QWidget *child)
{
    if (child == child_) return;
    auto *column = static_cast<QVBoxLayout *>(layout());
    child->setParent(this);
    if (child_) {
        delete column->replaceWidget(child_, child);
        retireWidget(child_);
    } else {
        column->addWidget(child, 1);
    }
    child_ = child;
    child_->show();
}

void PerformancePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeToggle(event->size().width());
}

void PerformancePanel::placeToggle(int width)
{
    if (!toggle_) return;
    const bool inHeading = width >= 510 * textScaleFactor();
    // At text scale 1 and width 300, a toggle naturally 400 wide gets 300 / 400 = 0.75. The floor
    // of 1 keeps a toggle without options from dividing by zero.
    const qreal scale = inHeading ? 1.0 : qMin<qreal>(1.0, width / qMax<qreal>(1, toggle_->naturalWidth()));
    toggle_->setScale(scale);
    if (inHeading == toggleInHeading_) return;
    toggleInHeading_ = inHeading;
    toggleLine_->setContentsMargins(0, inHeading ? 0 : 8, 0, 0);
    if (inHeading) {
        toggleLine_->removeWidget(toggle_);
        headingRow_->addWidget(toggle_, 0, Qt::AlignVCenter);
    } else {
        headingRow_->removeWidget(toggle_);
        toggleLine_->addWidget(toggle_);
    }
}

} // namespace ambrel

#include "analysis/overview_pair.h"

#include "ui/glass.h"

#include <QBoxLayout>

namespace ambrel {
namespace {

// The content keeps to the top of its panel, which may be taller than it.
QWidget *topAligned(QWidget *content, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
    layout->addStretch(1);
    return holder;
}

} // namespace

OverviewPair::OverviewPair(bool wide, int minHeight, int leftFlex, int rightFlex, QWidget *left,
                           QWidget *right, QWidget *parent)
    : QWidget(parent), wide_(wide)
{
    // Made inside the pair, so each content moves into its place once: every move into another
    // styled parent polishes the content's whole tree again.
    leftPanel_ = new Glass(nullptr, Glass::kDefaultInset, this);
    leftContent_ = topAligned(left, leftPanel_);
    leftPanel_->setChild(leftContent_);
    rightPanel_ = new Glass(nullptr, Glass::kDefaultInset, this);
    rightContent_ = topAligned(right, rightPanel_);
    rightPanel_->setChild(rightContent_);
    if (wide) {
        // A row stretches both panels to the taller one, so they read as a pair.
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        // Widths follow the flexes alone, not what each content would like.
        for (Glass *panel : {leftPanel_, rightPanel_})
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(leftPanel_, leftFlex);
        row->addWidget(rightPanel_, rightFlex);
        setMinimumHeight(minHeight);
        return;
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(leftPanel_);
    column->addWidget(rightPanel_);
}

void OverviewPair::setContent(bool left, QWidget *view)
{
    // Above the stretch that keeps it at the top.
    if (auto *column = qobject_cast<QVBoxLayout *>(content(left)->layout())) column->insertWidget(0, view);
}

} // namespace ambrel

/*
 * Shows or hides a body widget under a clickable header. A click toggles the checkable header,
 * whose signal runs setExpanded; calls from code enter there too. That method alone brings the
 * header, chevron and body into line with expanded_, then announces the change.
 */
#include "ui/expansion_tile.h"

#include "ui/icon_view.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {

ExpansionTile::ExpansionTile(const QString &title, QWidget *body, bool expanded, QWidget *parent)
    : QWidget(parent), body_(body)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("expansionTileHeader"));
    header_->setAccessibleName(title);
    header_->setCheckable(true);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setMinimumHeight(48);
    auto *row = new QHBoxLayout(header_);
    row->setContentsMargins(12, 0, 12, 0);
    texts_ = new QVBoxLayout;
    texts_->setContentsMargins(0, 0, 0, 0);
    texts_->setSpacing(2);
    auto *label = new QLabel(title, header_);
    setTone(label, PaletteRole::ink);
    texts_->addWidget(label);
    row->addLayout(texts_, 1);
    chevron_ = new IconView(QStringLiteral("expand_more"), 24, PaletteRole::muted, header_);
    row->addWidget(chevron_);
    layout->addWidget(header_);

    // Adding the body to the layout makes the tile its parent; a null body leaves a header alone.
    if (body_) layout->addWidget(body_);
    connect(header_, &QToolButton::toggled, this, &ExpansionTile::setExpanded);
    // Starting from the opposite state gets the first call past setExpanded's early return. For
    // expanded = false, expanded_ is true for a moment and the call then hides the body.
    expanded_ = !expanded;
    setExpanded(expanded);
}

void ExpansionTile::setHeaderMetrics(int minimumHeight, const QMargins &margins)
{
    header_->setMinimumHeight(minimumHeight);
    header_->layout()->setContentsMargins(margins);
}

void ExpansionTile::setSubtitle(const QString &subtitle)
{
    // The label is created on first use, so a tile without a subtitle keeps its lower header.
    if (!subtitle_) {
        subtitle_ = new QLabel(header_);
        subtitle_->setObjectName(QStringLiteral("expansionTileSubtitle"));
        setTextStyle(subtitle_, TextRole::bodySmall);
        setTone(subtitle_, PaletteRole::muted);
        texts_->addWidget(subtitle_);
        texts_->setContentsMargins(0, 6, 0, 6);
        // Only ever raises the height: 48 becomes 56, while 64 stays.
        header_->setMinimumHeight(std::max(header_->minimumHeight(), 56));
    }
    subtitle_->setText(subtitle);
}

QString ExpansionTile::subtitle() const
{
    return subtitle_ ? subtitle_->text() : QString();
}

void ExpansionTile::setExpanded(bool expanded)
{
    // Also ends the loop with the header: setChecked below emits toggled, which calls back here.
    // expanded_ must therefore be updated before setChecked.
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    header_->setChecked(expanded);
    chevron_->setName(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    chevron_->setRole(expanded ? PaletteRole::accent : PaletteRole::muted);
    if (body_) body_->setVisible(expanded);
    Q_EMIT expansionChanged(expanded);
}

} // namespace ambrel

/*
 * Builds a button whose face is a layout of child widgets instead of the button's own icon and
 * text. The constructor sets it all up, and the getters read the texts back from the labels.
 */
#include "ui/list_row.h"

#include "ui/icon_view.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ambrel {

ListRow::ListRow(const QString &icon, const QString &title, const QString &subtitle, QWidget *parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A tool button's size hint ignores the child layout, so this minimum is what makes room for
    // the texts: 48 for a title alone, 60 with a subtitle.
    setMinimumHeight(subtitle.isEmpty() ? 48 : 60);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(14);
    layout->addWidget(new IconView(icon, 24, PaletteRole::secondaryInk, this));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new StyledText(title, TextRole::bodyLarge, this);
    title_->setObjectName(QStringLiteral("listRowTitle"));
    texts->addWidget(title_);
    if (!subtitle.isEmpty()) {
        subtitle_ = new StyledText(subtitle, TextRole::bodySmall, this);
        subtitle_->setObjectName(QStringLiteral("listRowSubtitle"));
        setTone(subtitle_, PaletteRole::muted);
        texts->addWidget(subtitle_);
    }
    // The stretch gives the texts all spare width, which keeps the chevron at the trailing edge.
    layout->addLayout(texts, 1);
    layout->setAlignment(texts, Qt::AlignVCenter);
    layout->addWidget(new IconView(QStringLiteral("chevron_right"), 24, PaletteRole::muted, this));
    // The button has no text of its own to be announced by.
    setAccessibleName(title);
}

QString ListRow::title() const
{
    return title_->text();
}

QString ListRow::subtitle() const
{
    // The label exists only if the constructor got a non-empty subtitle.
    return subtitle_ ? subtitle_->text() : QString();
}

} // namespace ambrel

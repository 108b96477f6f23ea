#include "ui/section_load_error.h"

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/text_scale.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtDebug>

namespace ambrel {

SectionLoadError::SectionLoadError(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionLoadError"));
    // It sets its own direction, so it renders wherever it replaces a view.
    setLayoutDirection(Qt::LeftToRight);
    setFixedHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *label = new QLabel(kText, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(appFont(14 * textScaleFactor()));
    label->setProperty("tone", QStringLiteral("ink"));
    layout->addWidget(label);
}

void SectionLoadError::paintEvent(QPaintEvent *)
{
    // The scheme's highest surface container, which is the palette's fill.
    QPainter(this).fillRect(rect(), AppPalette::of(this).fill());
}

QWidget *buildSection(const std::function<QWidget *()> &build, QWidget *parent)
{
    QWidget *section = nullptr;
    try {
        section = build();
    } catch (...) {
        // The failure's own text may carry record contents, so it is not logged.
        qWarning("A section of the page failed to build and was replaced.");
        section = nullptr;
    }
    if (!section) section = new SectionLoadError;
    section->setParent(parent);
    return section;
}

} // namespace ambrel

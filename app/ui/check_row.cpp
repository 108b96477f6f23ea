/*
 * Lays out a checkbox beside wrapping text and makes the text clickable. The labels send their
 * events through eventFilter(), which flips the box, while clicks on the box itself take its usual
 * path.
 */
#include "ui/check_row.h"

#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ambrel {

CheckRow::CheckRow(const QString &text, const QString &objectName, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    box_ = new QCheckBox(this);
    box_->setObjectName(objectName);
    box_->setAccessibleName(text);
    row->addWidget(box_, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *label = new StyledText(text, TextRole::bodyMedium, this);
    label->setObjectName(objectName + QStringLiteral("Text"));
    label->installEventFilter(this);
    texts->addWidget(label);
    if (!subtitle.isEmpty()) {
        auto *small = new StyledText(subtitle, TextRole::bodySmall, this);
        small->installEventFilter(this);
        texts->addWidget(small);
    }
    row->addLayout(texts, 1);
}

// Acts on a left-button release while the row is enabled and consumes it; other events pass on.
bool CheckRow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && isEnabled() &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // toggle() emits toggled but not clicked, so code that must notice clicks on the text has
        // to listen to toggled.
        box_->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ambrel

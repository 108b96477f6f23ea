/*
 * Builds the placeholder once, in the constructor: both texts are children of the widget, so Qt
 * deletes them with it, and their object names let them be looked up from outside.
 */
#include "analysis/performance_empty.h"

#include "ui/styled_text.h"

#include <QVBoxLayout>

namespace ambrel {

PerformanceEmpty::PerformanceEmpty(const QString &title, const QString &body, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->setSpacing(4);
    auto *heading = new StyledText(title, TextRole::titleMedium, this);
    heading->setObjectName(QStringLiteral("performanceEmptyTitle"));
    layout->addWidget(heading);
    auto *message = new StyledText(body, TextRole::bodySmall, this);
    message->setObjectName(QStringLiteral("performanceEmptyBody"));
    layout->addWidget(message);
}

} // namespace ambrel

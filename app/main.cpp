#include "main.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace ambrel {

void main(QWidget &view)
{
    // Placeholder root until the app root view is built: it only shows that the App library started.
    auto *layout = new QVBoxLayout(&view);
    auto *label = new QLabel(QStringLiteral("Placeholder: the Ambrel app root is not built yet."), &view);
    label->setObjectName(QStringLiteral("placeholderRoot"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace ambrel

/*
 * Builds a complete card in its constructor and keeps no pointers to the parts: a column of pill,
 * title and body goes into a Glass panel inside this widget.
 */
#include "connections/setup_step.h"

#include "connections/setup_pill.h"
#include "ui/glass.h"
#include "ui/styled_text.h"

#include <QVBoxLayout>

namespace ambrel {

SetupStep::SetupStep(const QString &number, const QString &title, const QString &body, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("setupStep"));
    auto *outer = new QVBoxLayout(this);
    // The 18 pixels below the panel keep stacked steps apart even in a layout without spacing.
    outer->setContentsMargins(0, 0, 0, 18);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new SetupPill(QStringLiteral("STEP ") + number, PaletteRole::accent, content));
    auto *heading = new StyledText(title, TextRole::titleLarge, content);
    heading->setObjectName(QStringLiteral("setupStepTitle"));
    column->addWidget(heading);
    auto *text = new StyledText(body, TextRole::bodyMedium, content);
    text->setObjectName(QStringLiteral("setupStepBody"));
    // Without wrapping, a long body would ask for the width of its longest line.
    text->setWordWrap(true);
    setTone(text, PaletteRole::muted);
    column->addWidget(text);
    outer->addWidget(new Glass(content, QMargins(16, 16, 16, 16)));
}

} // namespace ambrel

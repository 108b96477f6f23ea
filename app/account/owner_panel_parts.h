#pragma once

#include "ui/theme.h"

#include <QList>
#include <QString>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ambrel {

class StyledText;

// The pieces the owner's settings panels share.

// The panel's heading.
StyledText *ownerHeading(const QString &text, QWidget *parent);
// A wrapping paragraph of body text.
StyledText *ownerParagraph(const QString &text, QWidget *parent);
// A button that is never the dialog's default.
QPushButton *ownerButton(const QString &text, const QString &objectName, ButtonVariant variant,
                         QWidget *parent);
// Puts `views` (FeatureState::notices) in place of what `column` held.
void replaceNotices(QVBoxLayout &column, const QList<QWidget *> &views);

} // namespace ambrel

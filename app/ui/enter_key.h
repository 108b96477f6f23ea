#pragma once

class QAbstractButton;
class QWidget;

namespace ambrel {

// Enter or Return pressed in `source` (a field, a check box) presses `button`, the form's filled
// button, when that button is shown and enabled; otherwise the key goes on as before. Forms
// that are not dialogs have no default button of their own, so this gives them one.
void pressOnEnter(QWidget *source, QAbstractButton *button);

} // namespace ambrel

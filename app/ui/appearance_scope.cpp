/*
 * Finds a widget's AppearanceController through findScope; the answer is null without a scope, or
 * once the controller behind the QPointer is destroyed.
 */
#include "ui/appearance_scope.h"

#include "ui/scope.h"

#include <QWidget>

namespace ambrel {

AppearanceScope::AppearanceScope(AppearanceController &controller, QWidget &host)
    : QObject(&host), controller_(&controller)
{
}

AppearanceController *AppearanceScope::maybeOf(const QWidget *context)
{
    const AppearanceScope *scope = findScope<AppearanceScope>(context);
    return scope ? scope->controller() : nullptr;
}

} // namespace ambrel

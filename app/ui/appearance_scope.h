#pragma once

#include "core/appearance.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace ambrel {

// Makes an AppearanceController reachable from a widget and everything below it.
class AppearanceScope : public QObject {
    Q_OBJECT
public:
    // Attaches itself to `host` (as its child) without taking over the controller.
    AppearanceScope(AppearanceController &controller, QWidget &host);

    AppearanceController *controller() const { return controller_; }

    // The controller above `context`, or none.
    static AppearanceController *maybeOf(const QWidget *context);

    // As above, and `context` is rebuilt with `rebuild` whenever the controller
    // notifies, until it is destroyed. Asking again adds no second connection.
    template <typename View> static AppearanceController *maybeOf(View *context, void (View::*rebuild)())
    {
        AppearanceController *found = maybeOf(context);
        if (found)
            QObject::connect(found, &AppearanceController::changed, context, rebuild, Qt::UniqueConnection);
        return found;
    }

private:
    QPointer<AppearanceController> controller_;
};

} // namespace ambrel

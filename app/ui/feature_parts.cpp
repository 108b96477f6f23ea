/*
 * Small building blocks shared by feature screens: a button, the message slot, the panel layout
 * and the row action that opens a record. That action runs detached, so it holds its context
 * weakly.
 */
#include "ui/feature_parts.h"

#include "core/tasks.h"
#include "ui/dialogs.h"
#include "ui/features.h"
#include "ui/glass.h"
#include "ui/widget_lifetime.h"

#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

QPushButton *featureButton(const QString &text, const QString &name, ButtonVariant variant, QWidget *parent)
{
    auto *control = new QPushButton(text, parent);
    control->setObjectName(name);
    control->setAutoDefault(false);
    setButtonVariant(control, variant);
    return control;
}

void showNotices(QVBoxLayout *slot, const FeatureState &state)
{
    retireLayoutItems(slot);
    // The views arrive new and without a parent; adding them to the layout hands them over.
    for (QWidget *view : state.notices())
        slot->addWidget(view);
}

QCoro::Task<> showRecordFrom(QPointer<QWidget> context, boost::json::object row)
{
    // A context destroyed by now means no dialog is opened.
    if (context) co_await showRecord(context, std::move(row));
}

RowAction openRecordOf(QWidget *context)
{
    // The returned action may outlive the widget, so it keeps a QPointer instead of the raw
    // pointer.
    const QPointer<QWidget> held(context);
    return [held](const boost::json::object &row) { startDetached(showRecordFrom(held, row)); };
}

QVBoxLayout *holdInPanel(QWidget &screen, QWidget *state)
{
    auto *layout = new QVBoxLayout(&screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Glass(state));
    return layout;
}

} // namespace ambrel

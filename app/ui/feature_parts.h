#pragma once

#include "ui/data_grid.h"
#include "ui/theme.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QString>

class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ambrel {

class FeatureState;

// A push button of the theme's variant that never acts as a dialog default.
QPushButton *featureButton(const QString &text, const QString &name, ButtonVariant variant,
                           QWidget *parent = nullptr);
// Puts the state's current notices (progress, error, notice) in `slot` in place of the ones there.
void showNotices(QVBoxLayout *slot, const FeatureState &state);
// The record dialog of a row, opened from a grid's tap that a later load may outlive.
QCoro::Task<> showRecordFrom(QPointer<QWidget> context, boost::json::object row);
// A grid's row action that opens the tapped row's record dialog over `context` while it lasts.
RowAction openRecordOf(QWidget *context);
// Lays `screen` out edge to edge as one standard panel (Glass) holding `state`; the layout is
// returned for what goes below the panel (a stretch, for a screen that keeps to its content).
QVBoxLayout *holdInPanel(QWidget &screen, QWidget *state);

} // namespace ambrel

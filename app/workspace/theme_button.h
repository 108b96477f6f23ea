#pragma once

#include "core/appearance.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace ambrel {

// The top bar's light/dark control. Segmented: a capsule with a sun and a moon,
// the current brightness selected. Otherwise one button showing the mode it
// switches to. It never chooses "system". Without an appearance controller
// above it, its buttons are disabled.
class WorkspaceThemeButton : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceThemeButton(bool segmented, QWidget *parent = nullptr);

    bool segmented() const { return segmented_; }
    void setSegmented(bool segmented);

    // Re-reads the controller and the brightness in effect.
    void refreshView();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void choose(ThemeMode mode);

    bool segmented_;
    QPointer<AppearanceController> appearance_;
    QAbstractButton *light_;
    QAbstractButton *dark_;
    QAbstractButton *toggle_;
};

} // namespace ambrel

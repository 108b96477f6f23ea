#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace ambrel {

// The app's keyboard rules that hold for every screen, as one filter on the application:
// - a control that is disabled or hidden while it has the focus (a screen busy with the action it
//   started) keeps the focus in its screen: Qt would pass it on to the next control in the chain,
//   often the sidebar or a panel's back arrow, so the focus is parked on the nearest shown ancestor
//   and given back when the control, or one built again under the same name, is usable again;
// - drop-downs, spin boxes and sliders take the wheel only while focused (the wheel scrolls the
//   view under them otherwise), and a wheel turn never gives them the focus;
// - a scroll area, which draws no focus ring, is no tab stop.
class KeyboardRules : public QObject {
    Q_OBJECT
public:
    // Installs the rules on the running application once; later calls do nothing.
    static void install();

    // The control whose focus is held for it, if any (for tests).
    static QWidget *heldControl();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyboardRules(QObject *parent);

    void hold(QWidget *control);
    void giveBack(QWidget *control);
    void drop();
    bool wheelRefused(QWidget *target) const;

    QPointer<QWidget> held_;
    QString heldName_;
    QPointer<QWidget> park_;
    bool parking_ = false;
};

} // namespace ambrel

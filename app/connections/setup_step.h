#pragma once

#include <QString>
#include <QWidget>

namespace ambrel {

// A numbered instruction card: "STEP " and the number as a pill, the title as
// a large heading and the body in muted text, in the standard panel.
class SetupStep : public QWidget {
    Q_OBJECT
public:
    SetupStep(const QString &number, const QString &title, const QString &body, QWidget *parent = nullptr);
};

} // namespace ambrel

#pragma once

#include <QString>
#include <QWidget>

namespace ambrel {

// A numbered row inside a guide picture: a round badge with the number, the
// label and an icon. Highlighted, it stands out in the accent colour on the
// fill colour; plain, it sits quietly on the canvas colour.
class PictureRow : public QWidget {
    Q_OBJECT
public:
    PictureRow(const QString &number, const QString &label, const QString &icon, bool highlighted,
               QWidget *parent = nullptr);

    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool highlighted_;
};

} // namespace ambrel

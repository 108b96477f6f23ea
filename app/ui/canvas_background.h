#pragma once

#include <QWidget>

namespace ambrel {

// Its child in front of the palette's canvas colour: the background of whole pages.
class CanvasBackground : public QWidget {
    Q_OBJECT
public:
    explicit CanvasBackground(QWidget *child = nullptr, QWidget *parent = nullptr);

    QWidget *child() const { return child_; }
    void setChild(QWidget *child);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *child_ = nullptr;
};

} // namespace ambrel

#pragma once

#include <QMargins>
#include <QWidget>

namespace ambrel {

// The standard panel: its child inside the inset on the palette's surface,
// framed by a 1-pixel line border with corner radius 10.
class Glass : public QWidget {
    Q_OBJECT
public:
    static constexpr QMargins kDefaultInset{16, 16, 16, 16};

    explicit Glass(QWidget *child = nullptr, QMargins inset = kDefaultInset, QWidget *parent = nullptr);

    QWidget *child() const { return child_; }
    // Replaces the child (the old one is deleted).
    void setChild(QWidget *child);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *child_ = nullptr;
};

} // namespace ambrel

#pragma once

#include <QWidget>

class QPainter;

namespace ambrel {

// Paints the brand mark into a w × h area: a dark rounded square with two
// slanted accent bars, in the same two colours in light and dark mode.
class AmbrelMarkPainter {
public:
    static void paint(QPainter &painter, const QSizeF &size);
};

// The brand mark, a square of the given side, announced to assistive
// technology as the image "Ambrel". Screens use 22, 30, 36 and 42.
class JournalMark : public QWidget {
    Q_OBJECT
public:
    explicit JournalMark(qreal size = 30, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal size_;
};

} // namespace ambrel

#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

namespace ambrel {

// A compact single-choice segmented control: one segment per option, the
// selected one filled (no check mark), 11-point semi-bold labels. Choosing
// another segment calls onChanged with its text. It can be scaled down to fit
// a narrow line.
class PerformanceToggle : public QWidget {
    Q_OBJECT
public:
    PerformanceToggle(const QStringList &options, const QString &selected,
                      std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);

    QStringList options() const { return options_; }
    QString selected() const { return selected_; }
    // The segment's area at the current scale, for hit tests and tests.
    QRectF segmentRect(int index) const;

    // 1 draws at full size; less shrinks every length and the labels.
    void setScale(qreal scale);
    qreal scale() const { return scale_; }
    // The width at full size.
    qreal naturalWidth() const;

    QSize sizeHint() const override;
    // Narrow lines may squeeze it: its panel then scales it down to the width it gets.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QFont labelFont(qreal scale) const;
    qreal segmentWidth(int index, qreal scale) const;
    void choose(int index);

    QStringList options_;
    QString selected_;
    std::function<void(const QString &)> onChanged_;
    qreal scale_ = 1;
};

} // namespace ambrel

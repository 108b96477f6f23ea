#pragma once

#include <QLayout>
#include <QList>

namespace ambrel {

// Lays its items out left to right at their size hints, wrapping onto further rows;
// its height follows the width it is given.
class WrapLayout : public QLayout {
public:
    WrapLayout(QWidget *parent, int across, int down);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;

    int across_;
    int down_;
    QList<QLayoutItem *> items_;
};

} // namespace ambrel

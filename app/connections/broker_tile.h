#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

class QVariantAnimation;

namespace ambrel {

// One selectable trade source of the setup picker: a card with the source's
// mark, name and subtitle. The whole card is one button, announced as
// "name. subtitle"; it answers taps whether the source is available or not.
class BrokerTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 168;
    static constexpr int kInset = 18;
    static constexpr qreal kRadius = 22;
    static constexpr int kMarkSize = 44;

    BrokerTile(QString provider, QString name, QString subtitle, bool available, std::function<void()> onTap,
               QWidget *parent = nullptr);

    const QString &provider() const { return provider_; }
    const QString &name() const { return name_; }
    const QString &subtitle() const { return subtitle_; }
    bool available() const { return available_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void animateHover(bool hovered);

    QString provider_;
    QString name_;
    QString subtitle_;
    bool available_;
    std::function<void()> onTap_;
    QVariantAnimation *hover_;
};

} // namespace ambrel

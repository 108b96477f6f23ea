#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace ambrel {

// One illustration of a setup guide, drawn from text, icons and boxes in the
// palette: "done", "mt5-detect", "coinbase-file", "coinbase-create",
// "coinbase-permissions" or "mt5-login" (any other kind draws like "mt5-login").
// Every kind but "done" ends with the caption "Illustrated example".
class BrokerGuidePicture : public QWidget {
    Q_OBJECT
public:
    // Windows at least this wide give the picture its wide inset.
    static constexpr int kWideFrom = 500;
    static constexpr int kWideInset = 28;
    static constexpr int kNarrowInset = 14;

    explicit BrokerGuidePicture(QString kind, QWidget *parent = nullptr);

    const QString &kind() const { return kind_; }
    // The inset in use now, from the width of the window it is shown in.
    int inset() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(QVBoxLayout *column);
    void updateInset();

    QString kind_;
    QWidget *watchedWindow_ = nullptr;
};

} // namespace ambrel

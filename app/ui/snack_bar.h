#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace ambrel {

struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

// The window's transient message area: one short message at the bottom of the
// window for a while, with at most one action. The root window owns one; any
// view reaches it through SnackBar::of. A new message replaces the shown one.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    // Floats over `window`, following its size.
    explicit SnackBar(QWidget *window);

    // The snack bar of the window that shows `view`, walking out of dialogs to
    // the windows below them; none when no window up the chain has one.
    static SnackBar *of(const QWidget *view);

    void showMessage(const QString &message, std::optional<SnackBarAction> action = std::nullopt,
                     std::chrono::milliseconds duration = kDefaultDuration);
    void dismiss();

    // The message shown now, empty when nothing is shown.
    QString message() const;
    bool isShowing() const { return showing_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QLabel *label_;
    QPushButton *actionButton_;
    std::function<void()> onAction_;
    QTimer timer_;
    bool showing_ = false;
};

} // namespace ambrel

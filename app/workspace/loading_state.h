#pragma once

#include "ui/glass.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace ambrel {

class BusyIndicator;
class IconView;

// What a page shows until its data is loaded: a spinner while loading, or,
// once the controller has a message, a retry offer. The message itself is
// shown by the shell above this panel.
class PdfLoadingState : public Glass {
    Q_OBJECT
public:
    PdfLoadingState(std::optional<QString> message, std::function<void()> onRetry, QWidget *parent = nullptr);

    const std::optional<QString> &message() const { return message_; }
    void setMessage(std::optional<QString> message);

private:
    void refreshView();

    std::optional<QString> message_;
    std::function<void()> onRetry_;
    BusyIndicator *spinner_;
    IconView *icon_;
    QLabel *text_;
    QPushButton *retry_;
};

} // namespace ambrel

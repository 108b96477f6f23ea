/*
 * Shows a centred column that is either a spinner with a waiting text or an icon with a failure
 * text and a retry button. The optional message alone decides which: the constructor and
 * setMessage store it, and refreshView switches the widgets to match.
 */
#include "workspace/loading_state.h"

#include "ui/busy_indicator.h"
#include "ui/icon_view.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

PdfLoadingState::PdfLoadingState(std::optional<QString> message, std::function<void()> onRetry,
                                 QWidget *parent)
    : Glass(nullptr, QMargins(24, 48, 24, 48), parent), message_(std::move(message)),
      onRetry_(std::move(onRetry))
{
    setObjectName(QStringLiteral("pdfLoadingState"));
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    spinner_ = new BusyIndicator(column);
    icon_ = new IconView(QStringLiteral("cloud_off"), 32, PaletteRole::muted, column);
    icon_->setObjectName(QStringLiteral("loadingStateIcon"));
    text_ = new QLabel(column);
    text_->setObjectName(QStringLiteral("loadingStateText"));
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    setTextStyle(text_, TextRole::bodyMedium);
    setTone(text_, PaletteRole::muted);
    retry_ = new QPushButton(QStringLiteral("Try again"), column);
    retry_->setObjectName(QStringLiteral("loadingStateRetry"));
    setButtonVariant(retry_, ButtonVariant::text);
    // An empty callback is allowed; the button then does nothing. A click does not change the
    // panel, which keeps the failed view until setMessage is called.
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (onRetry_) onRetry_();
    });
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addWidget(text_);
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
    setChild(column);
    // Has to come after all four widgets are created, because it uses each of them.
    refreshView();
}

void PdfLoadingState::setMessage(std::optional<QString> message)
{
    message_ = std::move(message);
    refreshView();
}

void PdfLoadingState::refreshView()
{
    // Having a message is what counts, not its text: even an empty string shows the failed view,
    // and only nullopt brings the spinner back.
    const bool failed = message_.has_value();
    spinner_->setVisible(!failed);
    icon_->setVisible(failed);
    retry_->setVisible(failed);
    text_->setText(failed ? QStringLiteral("Your journal could not be refreshed.")
                          : QStringLiteral("Loading your journal\u2026"));
}

} // namespace ambrel

/*
 * Shows, for one bridge, how far automatic chart capture has got in its terminal. The outer widget
 * holds the runner, the bridge id and the terminal family, and its state object builds the views
 * once and rewrites them on each refresh. Nothing read from the bridge is cached: every refresh
 * looks up the bridge's local status in the runner again and derives the icon, texts and
 * visibility from its capture flags. The runner's change signal drives those refreshes, after a
 * first one made during construction.
 */
#include "connections/mt5_capture_controls.h"

#include "core/formatting.h"
#include "core/mt5_runner.h"
#include "core/trade_records.h"
#include "ui/divider.h"
#include "ui/icon_view.h"
#include "ui/styled_text.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ambrel {

namespace {

StyledText *smallLine(QWidget *parent, PaletteRole role)
{
    auto *line = new StyledText(QString(), TextRole::bodySmall, parent);
    line->setWordWrap(true);
    setTone(line, role);
    return line;
}

} // namespace

// The runner is held by reference, not copied, so it must outlive this widget.
Mt5CaptureControls::Mt5CaptureControls(const Mt5Runner &reader, QString bridgeId, bool usesMt4,
                                       QWidget *parent)
    : QWidget(parent), reader_(reader), bridgeId_(std::move(bridgeId)), usesMt4_(usesMt4)
{
    setObjectName(QStringLiteral("mt5CaptureControls"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created only once the members above are set, because the state's constructor already reads
    // the runner, bridge id and family through its first refresh.
    state_ = new Mt5CaptureControlsState(*this);
    layout->addWidget(state_);
}

Mt5CaptureControlsState::Mt5CaptureControlsState(Mt5CaptureControls &controls)
    : FeatureState(&controls), controls_(controls)
{
    setObjectName(QStringLiteral("mt5CaptureControlsState"));
    buildViews();
    // The views must exist before this connection and the first refresh. With `this` as receiver,
    // Qt drops the connection when the state is destroyed.
    connect(&reader(), &Mt5Runner::changed, this, &Mt5CaptureControlsState::refreshView);
    refreshView();
}

const Mt5Runner &Mt5CaptureControlsState::reader() const
{
    return controls_.reader();
}

QString Mt5CaptureControlsState::label() const
{
    return controls_.usesMt4() ? QStringLiteral("MT4") : QStringLiteral("MT5");
}

QString Mt5CaptureControlsState::addOnName() const
{
    return controls_.usesMt4() ? QStringLiteral("AmbrelMT4") : QStringLiteral("AmbrelCapture");
}

// A bridge without a local status answers false for every key, so the panel then falls back to the
// setup text.
bool Mt5CaptureControlsState::flag(const char *key) const
{
    const BridgeLocalStatus *status = reader().localStatus(controls_.bridgeId());
    return status && recordIsTrue(*status, key);
}

bool Mt5CaptureControlsState::ready() const
{
    return flag("capture_ready");
}

bool Mt5CaptureControlsState::installed() const
{
    // Either source is enough, so the local mark can count as installed before the bridge's status
    // reports it.
    return installedHere_ || flag("capture_installed");
}

bool Mt5CaptureControlsState::waiting() const
{
    return flag("capture_waiting");
}

QString Mt5CaptureControlsState::statusLine() const
{
    // The furthest stage wins, so the order of the checks matters: a bridge that is both ready and
    // installed gets the "Active" text. Installed but not ready on MT4 gives "Installed · attach
    // AmbrelMT4 to one MT4 chart, then check the preview."
    if (ready())
        return QStringLiteral("Active · new entries and exits save your open ") + label() +
               QStringLiteral(" charts.");
    if (installed())
        return QStringLiteral("Installed · attach ") + addOnName() + QStringLiteral(" to one ") + label() +
               QStringLiteral(" chart, then check the preview.");
    return QStringLiteral("Trade sync is on. Chart capture needs one-time setup in ") + label() + u'.';
}

// A missing status and an empty list both give nullopt, which hides the line. EURUSD and XAUUSD
// give "Exact charts: EURUSD · XAUUSD".
std::optional<QString> Mt5CaptureControlsState::symbolsLine() const
{
    const BridgeLocalStatus *status = reader().localStatus(controls_.bridgeId());
    const QStringList texts = status ? recordTexts(*status, "capture_symbols") : QStringList();
    if (texts.isEmpty()) return std::nullopt;
    return QStringLiteral("Exact charts: ") + texts.join(QStringLiteral(" · "));
}

QString Mt5CaptureControlsState::hint() const
{
    // Only the MT5 text mentions the substitute candle chart, so the two hints are not
    // interchangeable.
    if (controls_.usesMt4())
        return QStringLiteral(
            "Keep a chart open for each traded symbol. Screenshots include the indicators on "
            "that chart at entry and exit.");
    return QStringLiteral("Exact screenshots include your indicators. Keep a chart open for each symbol. New "
                          "executions with no open chart use a labelled M5 broker candle chart when data is "
                          "available. Older chart states cannot be recovered.");
}

void Mt5CaptureControlsState::buildViews()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new Divider(Qt::Horizontal, 17, this));

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    camera_ = new IconView(QStringLiteral("add_a_photo"), 18, PaletteRole::secondaryInk, this);
    heading->addWidget(camera_);
    auto *title = new StyledText(QStringLiteral("Automatic chart screenshots"), TextRole::bodyMedium, this);
    title->setObjectName(QStringLiteral("captureTitle"));
    // The stretch of 1 gives the title the spare width and keeps the tick at the right edge.
    heading->addWidget(title, 1);
    check_ = new IconView(QStringLiteral("check_circle"), 18, PaletteRole::positive, this);
    check_->setObjectName(QStringLiteral("captureReady"));
    heading->addWidget(check_);
    column->addLayout(heading);

    status_ = smallLine(this, PaletteRole::muted);
    status_->setObjectName(QStringLiteral("captureStatus"));
    column->addWidget(status_);
    waiting_ = smallLine(this, PaletteRole::secondaryInk);
    // This text is fixed; a refresh only shows or hides the line.
    waiting_->setText(
        QStringLiteral("Some images are waiting to save on this device. Trade syncing continues."));
    column->addWidget(waiting_);
    symbols_ = smallLine(this, PaletteRole::secondaryInk);
    symbols_->setObjectName(QStringLiteral("captureSymbols"));
    column->addWidget(symbols_);
    notices_ = new QVBoxLayout;
    notices_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(notices_);
    // Keep this the last view created, since refreshView takes a set `hint_` as proof that all the
    // others exist.
    hint_ = smallLine(this, PaletteRole::secondaryInk);
    hint_->setObjectName(QStringLiteral("captureHint"));
    column->addWidget(hint_);
}

void Mt5CaptureControlsState::refreshView()
{
    if (!hint_) return; // still building
    const bool isReady = ready();
    camera_->setName(isReady ? QStringLiteral("photo_camera") : QStringLiteral("add_a_photo"));
    check_->setVisible(isReady);
    status_->setText(statusLine());
    waiting_->setVisible(waiting());
    const std::optional<QString> symbols = symbolsLine();
    symbols_->setVisible(symbols.has_value());
    symbols_->setText(symbols.value_or(QString()));
    // The previous notices are cleared first, otherwise each refresh would add another set below
    // them.
    retireLayoutItems(notices_);
    for (QWidget *notice : notices())
        notices_->addWidget(notice);
    hint_->setText(hint());
}

} // namespace ambrel

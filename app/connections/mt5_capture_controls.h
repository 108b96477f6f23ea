#pragma once

#include "core/controller.h"
#include "ui/features.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace ambrel {

class IconView;
class Mt5CaptureControlsState;
class Mt5Runner;
class StyledText;

// Whether automatic chart screenshots work for one terminal connection on this computer, as the
// family's runner reports it in the connection's local status. It only shows; it sends nothing.
class Mt5CaptureControls : public QWidget {
    Q_OBJECT
public:
    // `reader` is the runner of the connection's family (MT4 when `usesMt4`).
    Mt5CaptureControls(const Mt5Runner &reader, QString bridgeId, bool usesMt4, QWidget *parent = nullptr);

    const Mt5Runner &reader() const { return reader_; }
    const QString &bridgeId() const { return bridgeId_; }
    bool usesMt4() const { return usesMt4_; }
    Mt5CaptureControlsState *state() const { return state_; }

private:
    const Mt5Runner &reader_;
    QString bridgeId_;
    bool usesMt4_;
    Mt5CaptureControlsState *state_ = nullptr;
};

// The capture block's state: what the local status says, rebuilt on every runner notification.
class Mt5CaptureControlsState : public FeatureState {
    Q_OBJECT
public:
    explicit Mt5CaptureControlsState(Mt5CaptureControls &controls);

    const Mt5Runner &reader() const;
    QString label() const;
    // "AmbrelCapture" or "AmbrelMT4".
    QString addOnName() const;

    bool ready() const;
    // Set here or reported by the terminal.
    bool installed() const;
    bool installedHere() const { return installedHere_; }
    bool waiting() const;
    QString statusLine() const;
    // "Exact charts: " and the symbols, or none without any.
    std::optional<QString> symbolsLine() const;
    QString hint() const;

protected:
    void refreshView() override;

private:
    bool flag(const char *key) const;
    void buildViews();

    Mt5CaptureControls &controls_;
    // Set by an add-on install from this computer, which this build does not offer.
    bool installedHere_ = false;

    IconView *camera_ = nullptr;
    IconView *check_ = nullptr;
    StyledText *status_ = nullptr;
    StyledText *waiting_ = nullptr;
    StyledText *symbols_ = nullptr;
    QVBoxLayout *notices_ = nullptr;
    StyledText *hint_ = nullptr;
};

} // namespace ambrel

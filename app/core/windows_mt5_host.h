#pragma once

#include "core/mt5_profiles.h"
#include "core/mt5_runner.h"

namespace ambrel {

// The process host of one terminal family. The terminals run only on the Windows
// release; on this computer no connection ever starts and the process set stays empty.
class WindowsMt5Host : public Mt5Host {
public:
    explicit WindowsMt5Host(TerminalFamily broker = TerminalFamily::Mt5) : broker_(broker) {}

    TerminalFamily broker() const { return broker_; }
    bool shuttingDown() const { return shuttingDown_; }

    // None: terminals are not available on this computer.
    QCoro::Task<std::unique_ptr<Mt5Child>> start(Mt5Profile profile) override;
    QCoro::Task<> shutdown() override;

private:
    TerminalFamily broker_;
    bool shuttingDown_ = false;
};

} // namespace ambrel

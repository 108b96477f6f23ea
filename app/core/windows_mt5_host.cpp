#include "core/windows_mt5_host.h"

namespace ambrel {

QCoro::Task<std::unique_ptr<Mt5Child>> WindowsMt5Host::start(Mt5Profile)
{
    co_return std::unique_ptr<Mt5Child>();
}

QCoro::Task<> WindowsMt5Host::shutdown()
{
    // Nothing was started here, so there is no process to stop.
    shuttingDown_ = true;
    co_return;
}

} // namespace ambrel

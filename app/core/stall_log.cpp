/*
 * Measures the gaps between ticks of a short repeating timer and logs those that overrun the
 * interval by the threshold or more.
 */
#include "core/stall_log.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace ambrel {

QObject *logEventLoopStalls()
{
    bool ok = false;
    const int thresholdMs = qEnvironmentVariableIntValue("AMBREL_STALL_LOG_MS", &ok);
    if (!ok || thresholdMs <= 0) return nullptr;
    // A short precise tick: a stall is how much later than its interval the tick came.
    constexpr int tickMs = 2;
    using Clock = std::chrono::steady_clock;
    auto *tick = new QTimer(QCoreApplication::instance());
    tick->setTimerType(Qt::PreciseTimer);
    tick->setInterval(tickMs);
    QObject::connect(tick, &QTimer::timeout, tick, [thresholdMs, last = Clock::now()]() mutable {
        const auto now = Clock::now();
        // With a threshold of 50, a tick 60 ms after the last is 58 ms late and is logged; one
        // after 51 ms is 49 ms late and is not.
        const double late = std::chrono::duration<double, std::milli>(now - last).count() - tickMs;
        last = now;
        if (late < thresholdMs) return;
        const double at = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
        qCDebug(logController, "event loop stall: %.1f ms, ended at %.1f ms", late, at);
    });
    tick->start();
    return tick;
}

} // namespace ambrel

#include "core/write_chain.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <chrono>

namespace ambrel {
namespace {

// Opens the step's gate however the step ends, even when its task is dropped.
class GateOpener {
public:
    explicit GateOpener(std::shared_ptr<WriteGate> gate) : gate_(std::move(gate)) {}
    GateOpener(const GateOpener &) = delete;
    GateOpener &operator=(const GateOpener &) = delete;
    ~GateOpener() { gate_->open(); }

private:
    std::shared_ptr<WriteGate> gate_;
};

// Holds the gate until it opens, so the queued signal always reaches a live object.
QCoro::Task<> whenOpen(std::shared_ptr<WriteGate> gate)
{
    if (!gate || gate->isOpen()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return;
    }
    co_await qCoro(gate.get(), &WriteGate::opened);
}

QCoro::Task<> runAfter(std::shared_ptr<WriteGate> previous, std::shared_ptr<WriteGate> mine,
                       std::function<void()> step)
{
    const GateOpener opener(std::move(mine));
    co_await whenOpen(std::move(previous));
    step();
}

} // namespace

void WriteGate::open()
{
    if (open_) return;
    open_ = true;
    Q_EMIT opened();
}

QCoro::Task<> WriteChain::run(std::function<void()> step)
{
    auto mine = std::make_shared<WriteGate>();
    auto previous = std::exchange(tail_, mine);
    return runAfter(std::move(previous), std::move(mine), std::move(step));
}

QCoro::Task<> WriteChain::settled() const
{
    return whenOpen(tail_);
}

} // namespace ambrel

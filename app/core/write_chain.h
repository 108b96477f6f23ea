#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace ambrel {

// Marks the end of one step of a `WriteChain`; waiters hold it until it opens.
class WriteGate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return open_; }
    void open();

Q_SIGNALS:
    void opened();

private:
    bool open_ = false;
};

// Runs synchronous steps one at a time in the order they were queued. A step
// that throws fails only its own task; the next step still runs. Steps always
// start from the event loop, never inside the call that queued them.
class WriteChain {
public:
    // Runs the step after every step queued before it has finished.
    QCoro::Task<> run(std::function<void()> step);
    // Completes once every step queued so far has finished, without queuing one.
    QCoro::Task<> settled() const;

private:
    // The gate of the last queued step; none before the first.
    std::shared_ptr<WriteGate> tail_;
};

} // namespace ambrel

#pragma once

#include <QObject>

namespace ambrel {

// One terminal runner's restore in flight; a second caller waits for its end.
class RunnerRestore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool done() const { return done_; }
    void finish()
    {
        done_ = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool done_ = false;
};

} // namespace ambrel

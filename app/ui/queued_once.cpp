#include "ui/queued_once.h"

namespace ambrel {

QueuedOnce::QueuedOnce(QObject *context, std::function<void()> call)
    : context_(context), call_(std::move(call))
{
}

void QueuedOnce::request()
{
    if (queued_) return;
    queued_ = true;
    // The owner holds this object, and a call queued on the context is dropped with it.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            queued_ = false;
            call_();
        },
        Qt::QueuedConnection);
}

} // namespace ambrel

#pragma once

class QObject;

namespace ambrel {

// When AMBREL_STALL_LOG_MS names a threshold in milliseconds, logs at debug level every time the
// calling thread's event loop went longer than that without turning, with the steady clock's
// time (CLOCK_MONOTONIC, in ms) at which it turned again: how long the window stayed frozen, for
// scripts/measure-app. Does nothing without it (nullptr). Call on the UI thread once the
// application exists; the watch it returns belongs to the application and stops when deleted.
QObject *logEventLoopStalls();

} // namespace ambrel

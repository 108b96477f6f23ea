#pragma once

#include "common/clock.h"

namespace ambrel::service {

class Store;

// Writes the demo news feed: a dozen headlines dated relative to `now`, a few without a publisher or a
// publication time, links on https sites and one link the app must refuse to open. Run again, it
// moves the same stories to the new `now`, so the feed never looks stale in a demo.
int seedDemoNews(Store &store, Clock::time_point now = Clock::now());

} // namespace ambrel::service

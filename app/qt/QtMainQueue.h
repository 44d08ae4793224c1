// Binds the main queue (runtime/MainQueue) to Qt's event loop: every task posted from any
// thread runs on the thread of the application object, in posting order, as a queued call.
// Call once the application object exists; tasks posted before then run first.
#pragma once

namespace quillfern {

void bindMainQueueToQt();

}  // namespace quillfern

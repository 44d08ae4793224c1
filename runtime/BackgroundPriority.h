// The operating system's priority of background work: the crawl's threads, the parser
// processes they start and the embedding of crawled pieces run below what the user waits for
// (a question, its results, typing), so that on a busy machine the scheduler serves the
// question first and the crawl takes the time that is left. `TaskPriority` only orders the
// tasks of one pool; this is what the kernel sees.
//
// Lowering is for good: a process without privilege cannot raise a thread's priority again,
// so only a thread that does background work for the whole of its life is lowered, never a
// thread of a pool shared with the user's work. Threads and processes started by a lowered
// thread inherit its priority (Linux keeps the nice value and the policy per thread), so the
// pools and parser processes of a crawl follow its thread.
#pragma once

namespace quillfern {

// The nice value of background work. At 10 a task gets about a tenth of the processor time
// that a task at 0 gets beside it: enough for a crawl to go on under a question, little enough
// that the question barely notices it.
inline constexpr int kBackgroundNice = 10;

// Lowers the calling thread to background priority (the nice value above and the batch
// policy, which also stops its wake-ups from preempting other tasks). A thread already lower
// stays where it is. False when the kernel refused either step.
bool lowerThreadToBackground();

// Whether the calling thread runs at background priority or lower.
bool threadIsBackground();

}  // namespace quillfern

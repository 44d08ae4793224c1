// The operating system's priority of background work, so that on a busy machine the
// scheduler serves what the user waits for (a question, its results, typing) before the
// crawl. `TaskPriority` only orders the tasks of one pool; this is what the kernel sees.
//
// Two levels, because of locks. The crawl's own threads take the store's lock, the vector
// store's and the embedding model's, which a question waits for; lowered in weight, a thread
// holding one of them would be starved by other people's work on a busy machine and hold the
// question up (its figures got worse, not better). So a background thread keeps its weight
// and takes only the batch policy: the kernel treats it as processor-bound and its wake-ups
// never preempt another task. The parser processes hold nothing of ours and do most of a
// crawl's processor work: they are lowered in weight too.
//
// Lowering is for good: a process without privilege cannot raise a priority again, so only a
// thread that does background work for the whole of its life is lowered, never a thread of a
// pool shared with the user's work. Threads started by a background thread inherit the policy
// (Linux keeps it per thread), so the parser threads of a crawl follow its thread, and the
// parser processes they start are lowered as they start.
#pragma once

#include <sys/types.h>

namespace quillfern {

// The nice value of background processes. At 10 a process gets about a tenth of the processor
// time that one at 0 gets beside it: enough for a crawl to go on under a question, little
// enough that the question barely notices it.
inline constexpr int kBackgroundNice = 10;

// Puts the calling thread under the batch policy; a thread under the idle policy stays there.
// False when the kernel refused.
bool lowerThreadToBackground();

// Whether the calling thread does background work (the batch or the idle policy).
bool threadIsBackground();

// Lowers a process of ours that holds no lock of this one (a parser process) to the nice
// value above and the batch policy; one already lower stays where it is. False when the
// kernel refused either step. The process is remembered for loweredThreadsRunning.
bool lowerProcessToBackground(pid_t pid);

// The runnable threads of the processes lowered above that still run as this process's
// children at the background nice value: processor time that the kernel gives to work the user
// waits for first, so that such work may count those cores as free. Ended processes are
// forgotten.
int loweredThreadsRunning();

}  // namespace quillfern

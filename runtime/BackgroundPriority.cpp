#include "runtime/BackgroundPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace quillfern {
namespace {

// `id` names one thread: the calling one (its thread id) or a process's first thread (the
// process id), the only one a freshly started process has.
bool toBatchPolicy(pid_t id) {
  const int policy = sched_getscheduler(id);
  if (policy < 0) return false;
  // The idle policy is lower still; real-time policies belong to whoever set them.
  if (policy != SCHED_OTHER) return true;
  const sched_param param{};
  return sched_setscheduler(id, SCHED_BATCH, &param) == 0;
}

}  // namespace

bool lowerThreadToBackground() { return toBatchPolicy(gettid()); }

bool threadIsBackground() {
  const int policy = sched_getscheduler(0);
  return policy == SCHED_BATCH || policy == SCHED_IDLE;
}

bool lowerProcessToBackground(pid_t pid) {
  if (pid <= 0) return false;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (nice == -1 && errno != 0) return false;
  bool ok = true;
  if (nice < kBackgroundNice) {
    ok = setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kBackgroundNice) == 0;
  }
  return toBatchPolicy(pid) && ok;
}

}  // namespace quillfern

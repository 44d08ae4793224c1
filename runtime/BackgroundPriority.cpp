#include "runtime/BackgroundPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillfern {
namespace {

// On Linux PRIO_PROCESS with a thread id reaches that one thread alone.
bool lower(pid_t id) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  if (nice == -1 && errno != 0) return false;
  bool ok = true;
  if (nice < kBackgroundNice) {
    ok = setpriority(PRIO_PROCESS, static_cast<id_t>(id), kBackgroundNice) == 0;
  }
  const int policy = sched_getscheduler(id);
  // The idle policy is lower still; real-time policies belong to whoever set them.
  if (policy == SCHED_OTHER) {
    const sched_param param{};
    ok = sched_setscheduler(id, SCHED_BATCH, &param) == 0 && ok;
  } else if (policy < 0) {
    ok = false;
  }
  return ok;
}

}  // namespace

bool lowerThreadToBackground() { return lower(gettid()); }

bool threadIsBackground() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (nice == -1 && errno != 0) return false;
  const int policy = sched_getscheduler(0);
  return nice >= kBackgroundNice && (policy == SCHED_BATCH || policy == SCHED_IDLE);
}

}  // namespace quillfern

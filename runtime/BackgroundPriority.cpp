#include "runtime/BackgroundPriority.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern {
namespace {

// The processes lowerProcessToBackground lowered; a handful at a time (the parser processes).
std::mutex loweredMutex;
std::vector<pid_t> lowered;  // under loweredMutex

// A /proc file of a few hundred bytes; empty when it cannot be read.
std::string readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The fields of a stat line after the command name, which may itself hold spaces and
// parentheses: state, ppid, ... (the state is the first, the parent the second, the nice
// value the seventeenth). They point into `line`.
std::vector<std::string_view> statFields(std::string_view line) {
  std::vector<std::string_view> fields;
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return fields;
  line.remove_prefix(close + 1);
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return fields;
}

int toInt(std::string_view text) {
  try {
    return std::stoi(std::string(text));
  } catch (...) {
    return 0;
  }
}

// The runnable threads of `pid`; -1 when it is no longer a lowered child of this process (it
// ended, or its number went to another process).
int runnableThreadsOfLowered(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = readSmallFile(dir + "/stat");
  const auto fields = statFields(stat);
  if (fields.size() < 17 || toInt(fields[1]) != getpid() || toInt(fields[16]) < kBackgroundNice)
    return -1;
  DIR* tasks = ::opendir((dir + "/task").c_str());
  if (tasks == nullptr) return -1;
  int running = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string line = readSmallFile(dir + "/task/" + entry->d_name + "/stat");
    const auto task = statFields(line);
    if (!task.empty() && task[0] == "R") ++running;
  }
  ::closedir(tasks);
  return running;
}

// Drops the processes that are no longer lowered children; the runnable threads of the rest.
int pruneLowered() {
  int running = 0;
  std::erase_if(lowered, [&](pid_t pid) {
    const int n = runnableThreadsOfLowered(pid);
    if (n < 0) return true;
    running += n;
    return false;
  });
  return running;
}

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
  ok = toBatchPolicy(pid) && ok;
  std::lock_guard guard(loweredMutex);
  // Bounded by the processes alive: the ended ones go before a new one is added.
  if (lowered.size() >= 16) pruneLowered();
  if (std::ranges::find(lowered, pid) == lowered.end()) lowered.push_back(pid);
  return ok;
}

int loweredThreadsRunning() {
  std::lock_guard guard(loweredMutex);
  return pruneLowered();
}

}  // namespace quillfern

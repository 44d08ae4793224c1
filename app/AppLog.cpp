#include "app/AppLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quillfern {

void appLog(std::string_view line) {
  static std::mutex mutex;
  std::string text = "quillfern: ";
  text.append(line);
  text += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quillfern

#include "platform/SqliteVec.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <mutex>
#include <system_error>

namespace quillfern::platform {

std::filesystem::path bundledLibraryDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path() / "lib";
}

std::expected<void, std::string> registerSqliteVec() {
  static std::once_flag once;
  static std::expected<void, std::string> result;
  std::call_once(once, [] {
    const auto path = bundledLibraryDir() / "vec0.so";
    // The handle stays open for the life of the process: SQLite calls into it on every open.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      result = std::unexpected("cannot load " + path.string() + ": " + (why ? why : "unknown"));
      return;
    }
    void* init = dlsym(handle, "sqlite3_vec_init");
    if (init == nullptr) {
      result = std::unexpected("sqlite3_vec_init missing in " + path.string());
      return;
    }
    // sqlite3_auto_extension takes a void(*)(void); the real signature is the extension
    // entry point, which SQLite calls with the right arguments.
    if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(init)) != SQLITE_OK) {
      result = std::unexpected("sqlite3_auto_extension refused vec0");
      return;
    }
    result = {};
  });
  return result;
}

}  // namespace quillfern::platform

// The application as a user starts it: a real process of bin/quillfern on folders of its own
// (each XDG folder, the documents folder and, where asked, the home folder), on the offscreen
// platform or on a given X display. What it prints (the shell's own diagnostic lines) tells
// what it did.
#pragma once

#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::test {

inline constexpr int kTimeoutMs = 60000;  // bounds a failing test; start-up takes a second or two

// One user's folders, each XDG folder of its own.
class Machine {
 public:
  Machine() {
    for (const char* sub : {"config", "cache", "data", "state", "runtime", "documents"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  // The folder itself, and with `ownHome` the home folder of the process too.
  const std::filesystem::path& folder() const { return dir_.path(); }
  void useAsHome() { ownHome_ = true; }
  // A variable the desktop session gives the process (QT_SCALE_FACTOR, say).
  void setVariable(const std::string& name, const std::string& value) {
    variables_.insert(QString::fromStdString(name), QString::fromStdString(value));
  }

  QProcessEnvironment environment(const std::string& display = {}) const {
    auto env = QProcessEnvironment::systemEnvironment();
    if (ownHome_) env.insert("HOME", QString::fromStdString(dir_.path().string()));
    const auto set = [&](const char* name, const char* sub) {
      env.insert(name, QString::fromStdString((dir_ / sub).string()));
    };
    set("XDG_CONFIG_HOME", "config");
    set("XDG_CACHE_HOME", "cache");
    set("XDG_DATA_HOME", "data");
    set("XDG_STATE_HOME", "state");
    set("XDG_RUNTIME_DIR", "runtime");
    set("XDG_DOCUMENTS_DIR", "documents");
    if (display.empty()) {
      env.insert("QT_QPA_PLATFORM", "offscreen");
      env.remove("DISPLAY");
    } else {
      env.insert("QT_QPA_PLATFORM", "xcb");
      env.insert("DISPLAY", QString::fromStdString(display));
      // The windows draw without OpenGL. With it, Qt's shared context loads Mesa, which is
      // unloaded at exit with an allocation of its own still held: LeakSanitizer can then no
      // longer name the library to suppress it, and the sanitizer build fails the exit.
      env.insert("QT_XCB_GL_INTEGRATION", "none");
    }
    env.remove("WAYLAND_DISPLAY");
    for (const auto& name : variables_.keys()) env.insert(name, variables_.value(name));
    return env;
  }

  std::filesystem::path lockFile() const { return dir_ / "documents" / "quillfern.lock"; }
  std::filesystem::path socket() const {
    return dir_ / "runtime" / "com.mardoventech.quillfern.OpenFile";
  }
  // A file to open, made in the machine's own folder.
  std::string file(const std::string& name) const {
    std::ofstream(dir_ / name) << "notes\n";
    return (dir_ / name).string();
  }
  void setSetting(const std::string& json) const {
    std::ofstream(dir_ / "config" / "quillfern" / "settings.json") << json;
  }
  void makeConfigFolder() const { std::filesystem::create_directories(dir_ / "config/quillfern"); }

 private:
  TempDir dir_;
  bool ownHome_ = false;
  QProcessEnvironment variables_;
};

class AppProcess {
 public:
  AppProcess(const Machine& machine, const QStringList& arguments,
             const std::string& display = {}) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setProcessEnvironment(machine.environment(display));
    process_.start(QString::fromStdString((test::binaryFolder() / "quillfern").string()),
                   arguments);
    process_.waitForStarted(kTimeoutMs);
  }
  ~AppProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kTimeoutMs);
    }
  }

  // Waits until the output holds `count` lines containing `text`.
  bool waitFor(std::string_view text, int count = 1) {
    QElapsedTimer timer;
    timer.start();
    while (this->count(text) < count && timer.elapsed() < kTimeoutMs) {
      if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) break;
      output_ += process_.readAll().toStdString();
    }
    output_ += process_.readAll().toStdString();
    return this->count(text) >= count;
  }
  int count(std::string_view text) const {
    int n = 0;
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  // Runs the loop's pending output in; for checks that something did not happen.
  void settle(int ms = 500) {
    process_.waitForReadyRead(ms);
    output_ += process_.readAll().toStdString();
  }
  // The exit status once the process ends; -1 when it is still running or crashed.
  int finish() {
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(kTimeoutMs)) {
      return -1;
    }
    output_ += process_.readAll().toStdString();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  int terminate() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    return finish();
  }
  qint64 pid() const { return process_.processId(); }
  bool running() const { return process_.state() == QProcess::Running; }
  const std::string& output() const { return output_; }

 private:
  QProcess process_;
  std::string output_;
};

}  // namespace quillfern::test

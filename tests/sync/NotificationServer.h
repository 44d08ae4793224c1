// A private message bus (its own dbus-daemon, so parallel tests never share a notification
// server and nothing on the machine can be started by activation), and a small notification
// server on it that owns org.freedesktop.Notifications, records what it is asked to show, and
// can report a click the way a desktop server does.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/TempDir.h"

namespace quillfern::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

class NotificationServer {
 public:
  struct Shown {
    std::uint32_t id = 0;
    std::string appName;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // each value in GVariant text form
  };

  // Connects to the bus and returns once it owns the service name.
  explicit NotificationServer(const std::string& busAddress);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  std::vector<Shown> shown() const;
  // Waits (bounded) until at least `count` notifications were shown.
  bool waitForShown(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The user clicks notification `id`: ActionInvoked, then NotificationClosed (reason 2).
  void click(std::uint32_t id, const std::string& action = "default");

 private:
  void run();
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<Shown> shown_;
  std::uint32_t nextId_ = 1;
};

// Sends ActionInvoked for `id` from a connection that does not own the service name.
void spoofClick(const std::string& busAddress, std::uint32_t id);

// Polls `done` until it holds or `timeout` passes (bounds a failing test, not a time rule).
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quillfern::test

/*
 * Sends notifications over D-Bus and passes clicks on them back to one handler. The public object
 * is a thin front: it shares a Core with a detached thread that runs a GLib main loop. Requests
 * become tasks queued on that loop, so connection, server owner and posted notifications need no
 * lock; only the handler and the finished flag have mutexes. Connecting is the first task queued,
 * hence later tasks find either a connection or the reason there is none. A successful post is
 * remembered under the server's id until a click or a close signal removes it.
 */
#include "platform/notifications/DesktopNotificationCenter.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/notifications/MainContextInvoke.h"

namespace quillfern::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Limits each blocking method call. An availability check makes up to two calls, so a silent bus
// can hold the loop for 2 x 5000 = 10000 ms, and queued tasks wait meanwhile.
constexpr int kCallTimeoutMs = 5000;

// Takes ownership of the error: the text is copied out before the error is freed, so the caller
// must not use the pointer again. Null gives a general text.
std::string takeMessage(GError* error) {
  std::string message = error ? error->message : "unknown D-Bus failure";
  if (error) g_error_free(error);
  return message;
}

// The state of one centre, owned jointly by the centre and its thread: the thread keeps it
// until its loop has ended, so that a centre may be dropped from one of its own callbacks.
class Core {
 public:
  Core(std::string appName, std::string busAddress)
      : appName_(std::move(appName)), busAddress_(std::move(busAddress)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
  }

  ~Core() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);  // destroys tasks that never ran
  }

  // Takes the shared pointer because the thread needs its own share of the Core, which the
  // constructor could not hand out. The queued task holds a raw pointer instead: a share stored in
  // the Core's own context would keep the Core alive for as long as the task stayed queued.
  static void start(const std::shared_ptr<Core>& core) {
    // The connection is made on the centre's thread so that its signals and the name watch are
    // dispatched there.
    core->invoke([raw = core.get()] { raw->connect(); });
    // Detached, since a centre dropped from a callback would otherwise have to join the thread it
    // is running on.
    std::thread([core] { core->run(); }).detach();
  }

  // Ends the loop; waits for it unless called from the loop itself.
  void stop() {
    // Quitting is a queued task, so it runs once the loop is running; a quit issued before
    // g_main_loop_run would be lost. It also lets disconnect() work on the loop thread, where the
    // connection is used.
    invoke([this] {
      disconnect();
      g_main_loop_quit(loop_);
    });
    // On the loop thread a wait would block the very loop that has to run the quit task. Returning
    // is enough there, as the thread's share keeps the Core alive until run() ends.
    if (std::this_thread::get_id() == loopThread_.load()) return;
    std::unique_lock lock(finishedMutex_);
    finishedChanged_.wait(lock, [&] { return finished_; });
  }

  // Always on the loop thread, also when called from it.
  void invoke(std::function<void()> task) { invokeOnContext(context_, std::move(task)); }

  // Stored at once under the lock instead of through the queue, so the next click handled after
  // this returns sees the new handler.
  void setResponseHandler(DesktopNotificationCenter::ResponseHandler handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
  }

  void getNotificationSettings(DesktopNotificationCenter::SettingsCallback done) {
    invoke([this, done = std::move(done)] {
      NotificationSettings settings;
      settings.authorizationStatus = serverAvailable() ? NotificationAuthorizationStatus::authorized
                                                       : NotificationAuthorizationStatus::denied;
      // An empty callback is allowed; calling an empty std::function would throw inside the loop.
      if (done) done(settings);
    });
  }

  void requestAuthorization(DesktopNotificationCenter::AuthorizationCallback done) {
    // The user is not asked anything: the answer is whether a server can be reached now, and the
    // text tells a missing bus from a missing server.
    invoke([this, done = std::move(done)] {
      if (!done) return;
      if (serverAvailable())
        done(true, std::nullopt);
      else
        done(false, connection_ ? "no notification server on the session bus"
                                : "no session bus: " + connectError_);
    });
  }

  void add(NotificationRequest request, DesktopNotificationCenter::AddCallback done) {
    invoke([this, request = std::move(request), done = std::move(done)]() mutable {
      // Posted even when no callback was given; only the report of the outcome is optional.
      auto result = notify(request);
      if (!done) return;
      done(result ? std::nullopt : std::optional<std::string>(result.error()));
    });
  }

 private:
  // The id is set on success; the failure text has meaning only without one.
  struct Result {
    std::optional<std::uint32_t> id;
    std::string failure;
    explicit operator bool() const { return id.has_value(); }
    const std::string& error() const { return failure; }
  };

  void run() {
    loopThread_ = std::this_thread::get_id();
    // Must come before the loop runs: GDBus delivers the name watch and signals to the context
    // that is the thread default when they are registered, which happens in connect().
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
    // Set and notified under the lock, so stop() cannot miss the change between its check and its
    // wait.
    std::lock_guard lock(finishedMutex_);
    finished_ = true;
    finishedChanged_.notify_all();
  }

  void connect() {
    GError* error = nullptr;
    gchar* address = nullptr;
    if (busAddress_.empty()) {
      address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!address) {
        connectError_ = takeMessage(error);
        return;
      }
    }
    // A private connection, so disconnect() can close it without affecting other users of the
    // session bus in this process. The message bus flag makes GLib register with the bus and
    // obtain a unique name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address ? address : busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
      connectError_ = takeMessage(error);
      return;
    }
    // Keeps GLib from ending the process when the bus closes the connection.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);

    // The owner is reported later through the loop, not by this call; until then owner_ is empty
    // and signals are refused.
    watch_ = g_bus_watch_name_on_connection(
        connection_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
          static_cast<Core*>(self)->owner_ = owner ? owner : "";
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Core*>(self)->owner_.clear();
        },
        this, nullptr);
    actionSignal_ = g_dbus_connection_signal_subscribe(
        connection_, kService, kInterface, "ActionInvoked", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Core::onActionInvoked, this, nullptr);
    closedSignal_ = g_dbus_connection_signal_subscribe(
        connection_, kService, kInterface, "NotificationClosed", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Core::onClosed, this, nullptr);
  }

  void disconnect() {
    // Without a connection the watch and subscriptions were not made either, so nothing is left to
    // undo.
    if (!connection_) return;
    g_dbus_connection_signal_unsubscribe(connection_, actionSignal_);
    g_dbus_connection_signal_unsubscribe(connection_, closedSignal_);
    g_bus_unwatch_name(watch_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    // Null makes a task that still runs after this take the path for a missing bus instead of
    // using the released connection.
    connection_ = nullptr;
  }

  // A call to the bus itself; nullptr on failure.
  GVariant* callBus(const char* method, GVariant* parameters, const char* replyType) {
    return g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters,
                                       G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                       kCallTimeoutMs, nullptr, nullptr);
  }

  // A server owns the name now, or the bus knows how to start one.
  bool serverAvailable() {
    if (!connection_) return false;
    if (GVariant* reply = callBus("NameHasOwner", g_variant_new("(s)", kService), "(b)")) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      // A running server settles it. A failed call or a name without owner falls through to the
      // list of startable services.
      if (owned) return true;
    }
    bool activatable = false;
    if (GVariant* reply = callBus("ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* names = nullptr;
      const gchar* name = nullptr;
      g_variant_get(reply, "(as)", &names);
      // "&s" borrows each name from the reply, so the reply is released only after the loop.
      while (g_variant_iter_next(names, "&s", &name))
        if (g_strcmp0(name, kService) == 0) activatable = true;
      g_variant_iter_free(names);
      g_variant_unref(reply);
    }
    return activatable;
  }

  Result notify(const NotificationRequest& request) {
    if (!connection_) return {std::nullopt, "no session bus: " + connectError_};
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Declaring the default action is what makes a server report a click on the notification.
    g_variant_builder_add(&actions, "s", "default");
    // Actions are a flat list of pairs, key then label: "default" is the key that comes back on a
    // click, "Open" its label.
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!request.content.categoryIdentifier.empty())
      g_variant_builder_add(&hints, "{sv}", "category",
                            g_variant_new_string(request.content.categoryIdentifier.c_str()));
    if (!request.content.sound)
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

    GError* error = nullptr;
    // The 0 means the notification replaces no earlier one, the empty string names no icon, and -1
    // leaves the display time to the server. The call consumes both builders.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kService, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", appName_.c_str(), 0u, "", request.content.title.c_str(),
                      request.content.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return {std::nullopt, takeMessage(error)};
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // No click can be missed before this entry exists: signals are dispatched by this same loop
    // thread, which is busy here until notify() returns.
    posted_[id] = request;
    return {id, {}};
  }

  // Signals are matched on the service name by the bus, but a signal can also be sent straight
  // to this connection by anyone; so the sender must be the name's current owner.
  bool fromServer(const gchar* sender) const {
    // Compares unique names: with owner ":1.7", a signal from ":1.9" is refused. An empty owner
    // matches no one.
    return sender != nullptr && !owner_.empty() && owner_ == sender;
  }

  static void onActionInvoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Core*>(data);
    // The type is checked before unpacking, because g_variant_get requires a format that fits the
    // value.
    if (!self->fromServer(sender) || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
      return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto it = self->posted_.find(id);
    if (it == self->posted_.end()) return;
    // The request is moved out and its entry erased, so a second action for the same id finds
    // nothing: one response per notification at most.
    NotificationResponse response{std::move(it->second), action ? action : ""};
    self->posted_.erase(it);
    // Copied under the lock and called outside it, so the handler may itself replace the handler
    // without a deadlock.
    DesktopNotificationCenter::ResponseHandler handler;
    {
      std::lock_guard lock(self->handlerMutex_);
      handler = self->handler_;
    }
    if (handler) handler(response);
  }

  static void onClosed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Core*>(data);
    if (!self->fromServer(sender) || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
      return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Whatever the reason for closing, the entry goes. An id that was already answered, or was
    // never ours, has no entry and changes nothing.
    self->posted_.erase(id);
  }

  const std::string appName_;
  const std::string busAddress_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Written by the loop thread and read by whichever thread calls stop(). The initial value equals
  // no running thread's id, so a stop before run() begins still waits.
  std::atomic<std::thread::id> loopThread_{};
  std::mutex finishedMutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;

  // Touched only on the centre's thread.
  GDBusConnection* connection_ = nullptr;
  // Why connect() failed; quoted in later failure reports.
  std::string connectError_;
  std::string owner_;  // unique name of the server, "" while none
  guint watch_ = 0;
  guint actionSignal_ = 0;
  guint closedSignal_ = 0;
  std::map<std::uint32_t, NotificationRequest> posted_;  // by the server's id, until closed

  std::mutex handlerMutex_;
  DesktopNotificationCenter::ResponseHandler handler_;
};

class DBusNotificationCenter final : public DesktopNotificationCenter {
 public:
  DBusNotificationCenter(std::string appName, std::string busAddress)
      : core_(std::make_shared<Core>(std::move(appName), std::move(busAddress))) {
    Core::start(core_);
  }
  // Blocks until the loop has ended, including a bus call in progress, unless it runs inside one
  // of the centre's callbacks.
  ~DBusNotificationCenter() override { core_->stop(); }

  void getNotificationSettings(SettingsCallback done) override {
    core_->getNotificationSettings(std::move(done));
  }
  void requestAuthorization(AuthorizationCallback done) override {
    core_->requestAuthorization(std::move(done));
  }
  void add(NotificationRequest request, AddCallback done) override {
    core_->add(std::move(request), std::move(done));
  }
  void setResponseHandler(ResponseHandler handler) override {
    core_->setResponseHandler(std::move(handler));
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<DesktopNotificationCenter> DesktopNotificationCenter::create(
    std::string appName, std::string busAddress) {
  // Returns without waiting for the connection; a bus that cannot be reached shows up in the
  // callbacks of later calls.
  return std::make_shared<DBusNotificationCenter>(std::move(appName), std::move(busAddress));
}

}  // namespace quillfern::platform

/*
 * Runs a private dbus-daemon and, on that bus, a scripted notification service that tests can
 * inspect and click. PrivateBus yields an address; NotificationServer connects to it on a thread
 * running its own GLib main context, and its constructor returns only once the service name is
 * owned. Connection work is posted to that thread as tasks, while incoming Notify calls are
 * recorded there. The recorded list and the two startup flags are shared with the test thread
 * under one mutex, and a condition variable wakes the waiters.
 */
#include "tests/sync/NotificationServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/notifications/MainContextInvoke.h"

extern char** environ;

namespace quillfern::test {
namespace {

// GDBus checks each incoming call against this description before passing it on, so onMethodCall
// may unpack the Notify arguments with a fixed format string. Change the two together.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// The server's own tasks wait behind whatever the loop has to do.
void invokeOn(GMainContext* context, std::function<void()> task) {
  platform::invokeOnContext(context, std::move(task), G_PRIORITY_DEFAULT_IDLE);
}

// Opens a connection of its own rather than the process-wide shared one, so each caller gets a
// distinct unique name on the bus. The message-bus flag makes GDBus perform the Hello handshake
// that assigns that name. Returns null on failure, and the caller owns the reference.
GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace

PrivateBus::PrivateBus() {
  const auto config = dir_ / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it. The socket is created inside the fixture's temporary directory.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type>"
                        << "<listen>unix:dir=" << dir_.path().string() << "</listen>"
                        << "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                           "</policy></busconfig>\n";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end stays open in the daemon under its own number; its complaints about limits
  // it may not raise as root in a container go nowhere.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The daemon is told the descriptor number to print on: if the pipe's write end is 4, the
  // argument is --print-address=4. A plain pipe survives exec, which is what keeps that number
  // valid in the child.
  const std::string configArg = "--config-file=" + config.string();
  const std::string printArg = "--print-address=" + std::to_string(fds[1]);
  // With --nofork the spawned process is the daemon itself, so pid_ is the process the destructor
  // must stop.
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>(printArg.c_str()), nullptr};
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end; otherwise a daemon that exits early would never
  // produce end of file and the read loop would sit out its timeout.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("dbus-daemon could not be started");
  }
  // The daemon prints its address once it listens.
  pollfd pfd{fds[0], POLLIN, 0};
  char buffer[512];
  // The address may arrive in several reads, so bytes are collected until a newline shows up. The
  // ten seconds bound each wait, not the whole loop; a timeout, end of file or read error ends it.
  while (address_.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    address_.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (auto end = address_.find('\n'); end != std::string::npos) address_.resize(end);
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

PrivateBus::~PrivateBus() {
  // A pid of -1 passed to kill would signal every process the user may signal, so nothing is sent
  // unless a daemon was started.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, and makes sure it has gone before dir_, destroyed after this body, removes
  // the socket directory.
  waitpid(pid_, &status, 0);
}

NotificationServer::NotificationServer(const std::string& busAddress) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  thread_ = std::thread([this] { run(); });
  // Runs on the loop thread, where run() has made context_ the thread default. GDBus delivers
  // method calls and name callbacks to the context that was default at registration, so
  // registering from the test thread would send them elsewhere.
  invokeOn(context_, [this, busAddress] {
    connection_ = connectTo(busAddress);
    if (!connection_) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      changed_.notify_all();
      return;
    }
    static const GDBusInterfaceVTable vtable = {
        &NotificationServer::onMethodCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name can
    // already call it.
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          std::lock_guard lock(self->mutex_);
          self->owned_ = true;
          self->changed_.notify_all();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          std::lock_guard lock(self->mutex_);
          // This callback also reports a name lost later; only a loss before ownership was ever
          // gained counts as a failed start.
          self->failed_ = !self->owned_;
          self->changed_.notify_all();
        },
        this, nullptr);
  });
  std::unique_lock lock(mutex_);
  // Three outcomes: owned_ set returns normally, failed_ set throws at once, and neither within
  // ten seconds throws as well.
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return owned_ || failed_; }) ||
      failed_)
    throw std::runtime_error("the test server could not own the service name");
}

NotificationServer::~NotificationServer() {
  // Teardown happens on the thread that uses the connection. Quitting is the last step of the
  // task, so the loop can't stop before the name and object are released; the join then comes
  // before the context and loop are unreferenced.
  invokeOn(context_, [this] {
    if (connection_) {
      g_bus_unown_name(owner_);
      g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_quit(loop_);
  });
  thread_.join();
  g_dbus_node_info_unref(node_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void NotificationServer::run() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

void NotificationServer::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationServer*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The & formats borrow strings that live inside parameters, so they are copied into Shown. The
    // replaced id, icon and timeout are unpacked but not recorded.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    Shown shown;
    shown.appName = app;
    shown.summary = summary;
    shown.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) shown.actions.push_back(action);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // Here the key is borrowed but the value is a new reference, hence the unref in each round.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // Printed without type annotations: the string alert becomes 'alert' with its quotes, and a
      // boolean becomes true. Tests compare against this form.
      gchar* text = g_variant_print(value, FALSE);
      shown.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      // The entry is stored before the reply goes out, so a caller that has its id back will find
      // it in shown(). Ids count up from 1, and a new one is given even when the call names an id
      // to replace.
      std::lock_guard lock(self->mutex_);
      shown.id = self->nextId_++;
      self->shown_.push_back(shown);
      self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", const_cast<gchar**>(caps)));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "test server", "quillfern tests", "1", "1.2"));
  } else {
    // CloseNotification ends up here and gets an empty reply; the record stays and no closing
    // signal is sent.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::vector<NotificationServer::Shown> NotificationServer::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool NotificationServer::waitForShown(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return shown_.size() >= count; });
}

// Returns before the signals are sent, so tests must wait for the effect. The id isn't checked
// against shown_, which lets a test report a click on a notification that was never posted.
void NotificationServer::click(std::uint32_t id, const std::string& action) {
  invokeOn(context_, [this, id, action] {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  });
}

void spoofClick(const std::string& busAddress, std::uint32_t id) {
  GDBusConnection* connection = connectTo(busAddress);
  if (!connection) return;
  g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
  // Pushes the queued signal out before the connection is closed.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it is evaluated at least once even with a zero
  // timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillfern::test

/*
 * Starts a private X server and a window manager as child processes, then drives and reads the
 * display they serve. The constructor goes in a fixed order: server, Xlib connection, window
 * manager; the first step that fails leaves its reason in `failure_` and ends the sequence. Input
 * goes through short-lived xdotool processes, which open connections of their own, while windows,
 * focus and screen are read over `x_`. Those reading methods give an empty result when there is no
 * connection. The destructor takes the three down again.
 */
#include "tests/app_qt/XDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

// After Qt's headers: Xlib defines macros (Bool, Status) that Qt's own names collide with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace quillfern::test {
namespace {

constexpr int kFirstDisplay = 60;
constexpr int kLastDisplay = 79;

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// closing null is how exec finds the end of the list.
std::vector<char*> argvOf(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The environment with DISPLAY (and, when given, HOME) replaced.
std::vector<std::string> environmentFor(const std::string& display, const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The old entry is dropped rather than followed by a second one, because a lookup would
    // normally stop at the first. With an empty `home` the caller's HOME passes through.
    if (entry.starts_with("DISPLAY=") || (!home.empty() && entry.starts_with("HOME="))) continue;
    env.emplace_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  if (!home.empty()) env.push_back("HOME=" + home);
  return env;
}

// Both lists are taken by value, so the strings behind the pointers live until the spawn has
// returned. `args` must hold at least the program name, which is looked up in PATH.
pid_t spawnQuiet(std::vector<std::string> args, std::vector<std::string> env,
                 posix_spawn_file_actions_t* actions) {
  auto argv = argvOf(args);
  auto envp = argvOf(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), actions, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

void stopProcess(pid_t& pid) {
  // A pid of 0 or -1 would make kill signal a whole group of processes, so a child that never
  // started or was already stopped is left alone.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Up to 100 waits of 20 ms give the child about 2 seconds to end by itself. After that it is
  // killed, and the blocking wait collects it so that no zombie stays.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reads a property that holds window ids, at most 4096 of them. A property that is absent or of
// another type gives an empty list.
std::vector<unsigned long> windowList(Display* x, ::Window of, const char* name) {
  std::vector<unsigned long> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, of, XInternAtom(x, name, False), 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands over 32-bit items as C longs, 8 bytes each on 64-bit Linux, so the data is read
    // as `unsigned long` and not as a 32-bit type.
    if (format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      out.assign(ids, ids + count);
    }
    XFree(data);
  }
  return out;
}

std::string titleOf(Display* x, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is asked for in 32-bit units, so 1024 means up to 4096 bytes of title. `count` is
  // in bytes here, since UTF-8 text has 8-bit items.
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

// The largest side of the pictures in the window's _NET_WM_ICON (width, height, pixels, ...):
// what task lists and switchers show for it; 0 when it has none.
int iconSideOf(Display* x, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int side = 0;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    // Each picture takes two values for its sides and then one for each pixel. With 16x16 followed
    // by 48x48, `i` goes from 0 to 2 + 256 = 258 and `side` from 16 to 48. The bound makes sure
    // both sides can be read.
    for (unsigned long i = 0; i + 1 < count;) {
      const long width = values[i], height = values[i + 1];
      if (width <= 0 || height <= 0) break;
      side = std::max(side, static_cast<int>(std::max(width, height)));
      i += 2 + static_cast<unsigned long>(width * height);
    }
    XFree(data);
  }
  return side;
}

// left, right, top, bottom
std::vector<long> frameExtentsOf(Display* x, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A window without the property keeps four zeros, so its frame equals its own area.
  std::vector<long> extents(4, 0);
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 4) {
      const auto* values = reinterpret_cast<const long*>(data);
      extents.assign(values, values + 4);
    }
    XFree(data);
  }
  return extents;
}

// Xlib's default handler ends the process on such an error. With this one the failing call returns
// its failure value and the caller goes on.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may go while it is read

}  // namespace

XDesktop::XDesktop(int width, int height, const std::filesystem::path& home)
    : width_(width), height_(height) {
  // The handler holds for the whole process, not for this connection alone, and replaces the one
  // set before.
  XSetErrorHandler(ignoreErrors);
  if (!startServer()) return;
  x_ = XOpenDisplay(display_.c_str());
  if (x_ == nullptr) {
    failure_ = "could not connect to " + display_;
    return;
  }
  startWindowManager(home);
}

XDesktop::~XDesktop() {
  // The connection closes while the server still runs; Xlib treats a lost server as fatal and
  // would exit the test process. The window manager, itself a client, stops before the server too.
  if (x_ != nullptr) XCloseDisplay(x_);
  stopProcess(windowManager_);
  stopProcess(server_);
}

bool XDesktop::startServer() {
  const std::string screen =
      std::to_string(width_) + "x" + std::to_string(height_) + "x24";
  // Other sessions on this machine hold some numbers: the first free one is ours.
  for (int number = kFirstDisplay; number <= kLastDisplay; ++number) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the server, except for the copy that the dup2
    // action makes at `kReadyFd`.
    if (::pipe2(fds, O_CLOEXEC) != 0) break;
    constexpr int kReadyFd = 3;  // Xvfb writes its display number here once it takes clients
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReadyFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string display = ":" + std::to_string(number);
    server_ = spawnQuiet({"Xvfb", display, "-displayfd", std::to_string(kReadyFd), "-screen",
                          "0", screen, "-nolisten", "tcp", "-noreset"},
                         environmentFor(display, {}), &actions);
    // The parent's write end is closed right after this. While it stayed open, the read below
    // would never see the end of the pipe when Xvfb exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string said;
    if (server_ > 0) {
      for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The limit of 20 seconds applies to each byte, and running out of it counts as a failed
        // start.
        if (::poll(&p, 1, 20000) <= 0) break;
        char c;
        if (::read(fds[0], &c, 1) != 1) break;  // it gave up: the number is taken
        if (c == '\n') break;
        said += c;
      }
    }
    ::close(fds[0]);
    // Any output means the server is up. What it wrote is not parsed, because the number was
    // chosen here.
    if (!said.empty()) {
      display_ = display;
      return true;
    }
    // This also sets `server_` back to -1 before the next number is tried.
    stopProcess(server_);
  }
  failure_ = "no free display between :60 and :79 (or Xvfb is missing)";
  return false;
}

// The constructor ignores the result, so a failure shows in `failure_` alone, while the server and
// the connection stay up until destruction.
bool XDesktop::startWindowManager(const std::filesystem::path& home) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  windowManager_ = spawnQuiet({"openbox", "--sm-disable"}, environmentFor(display_, home),
                              &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (windowManager_ <= 0) {
    failure_ = "openbox did not start (is it installed?)";
    return false;
  }
  // Running once it names its check window on the root window.
  const ::Window root = DefaultRootWindow(x_);
  // 500 tries of 20 ms wait about 10 seconds for the property.
  for (int i = 0; i < 500; ++i) {
    if (!windowList(x_, root, "_NET_SUPPORTING_WM_CHECK").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  failure_ = "openbox did not take the display";
  return false;
}

// Blocks until the program ends. A program ended by a signal gives -1 as well, since it has no
// exit status.
int XDesktop::run(const std::string& program, const std::vector<std::string>& arguments) const {
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawnQuiet(std::move(args), environmentFor(display_, {}), nullptr);
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void XDesktop::click(QPoint at) const {
  run("xdotool", {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
  // The pause gives the window under the pointer time to notice it before the button goes down.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run("xdotool", {"click", "1"});
}

void XDesktop::key(const std::string& keys) const {
  run("xdotool", {"key", "--delay", "60", keys});
}

void XDesktop::type(const std::string& text) const {
  run("xdotool", {"type", "--delay", "40", text});
}

std::vector<XDesktop::Window> XDesktop::windows() const {
  std::vector<Window> out;
  if (x_ == nullptr) return out;
  // Sends what is queued and waits until the server has handled it, so the reads below see the
  // current state.
  XSync(x_, False);
  const ::Window root = DefaultRootWindow(x_);
  for (unsigned long id : windowList(x_, root, "_NET_CLIENT_LIST_STACKING")) {
    XWindowAttributes attributes{};
    // A window that went away since the list was read gives 0 here, and an unmapped one, such as a
    // minimised window, is not viewable. Both are left out.
    if (XGetWindowAttributes(x_, id, &attributes) == 0 || attributes.map_state != IsViewable)
      continue;
    int x = 0, y = 0;
    ::Window child = 0;
    // The position in the attributes is relative to the parent, which may be the window manager's
    // frame, so the client's origin is translated to the root window.
    XTranslateCoordinates(x_, id, root, 0, 0, &x, &y, &child);
    Window w;
    w.id = id;
    w.title = titleOf(x_, id);
    w.iconSide = iconSideOf(x_, id);
    w.area = QRect(x, y, attributes.width, attributes.height);
    const auto e = frameExtentsOf(x_, id);
    // The extents come as left, right, top, bottom. A 400x300 client at (105, 130) with extents 5,
    // 5, 25, 5 gets a frame of 410x330 at (100, 105).
    w.frame = w.area.adjusted(static_cast<int>(-e[0]), static_cast<int>(-e[2]),
                              static_cast<int>(e[1]), static_cast<int>(e[3]));
    out.push_back(std::move(w));
  }
  return out;
}

unsigned long XDesktop::focusedWindow() const {
  if (x_ == nullptr) return 0;
  XSync(x_, False);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x_, &focus, &revert);
  const ::Window root = DefaultRootWindow(x_);
  const auto clients = windowList(x_, root, "_NET_CLIENT_LIST");
  // The focus may sit on a child of the client (or on the frame around it).
  for (::Window w = focus; w != 0 && w != root && w != PointerRoot;) {
    for (unsigned long c : clients)
      if (c == w) return c;
    ::Window parent = 0, rootOut = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x_, w, &rootOut, &parent, &children, &count) == 0) break;
    // The children are not needed, but Xlib allocates the list and the caller has to free it.
    if (children != nullptr) XFree(children);
    w = parent;
  }
  return 0;
}

QImage XDesktop::grab() const {
  if (x_ == nullptr) return {};
  XSync(x_, False);
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage out(width_, height_, QImage::Format_RGB32);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // The low 24 bits hold the colour on this 24-bit screen; the top byte is set to make the
      // pixel opaque.
      out.setPixel(x, y, 0xFF000000u | static_cast<unsigned>(pixel & 0xFFFFFFu));
    }
  XDestroyImage(image);
  return out;
}

}  // namespace quillfern::test

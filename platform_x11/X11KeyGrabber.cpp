#include "platform_x11/X11KeyGrabber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <utility>

namespace quillfern::platform {
namespace {

// X key symbol names of our key names where they differ; letters use their lower-case
// symbol, so the key is found on its unshifted level.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kKeySymbolNames = {{
    {"Esc", "Escape"},     {"Backspace", "BackSpace"},
    {"Enter", "KP_Enter"}, {"Ins", "Insert"},
    {"Del", "Delete"},     {"PgUp", "Prior"},
    {"PgDown", "Next"},    {"ScrollLock", "Scroll_Lock"},
    {"Space", "space"},    {",", "comma"},
    {".", "period"},       {"/", "slash"},
    {"\\", "backslash"},   {";", "semicolon"},
    {"'", "apostrophe"},   {"`", "grave"},
    {"[", "bracketleft"},  {"]", "bracketright"},
    {"-", "minus"},        {"=", "equal"},
    {"+", "plus"},         {"*", "asterisk"},
    {"Return", "Return"},  {"Tab", "Tab"},
    {"Home", "Home"},      {"End", "End"},
    {"Print", "Print"},
}};

KeySym keySymbol(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
    return XStringToKeysym(std::string(1, static_cast<char>(key[0] - 'A' + 'a')).c_str());
  }
  for (const auto& [ours, theirs] : kKeySymbolNames) {
    if (ours == key) return XStringToKeysym(std::string(theirs).c_str());
  }
  return XStringToKeysym(key.c_str());  // digits, F1..F35, Left, Pause, Menu, ...
}

unsigned modifierMask(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModifierMeta) mask |= Mod4Mask;
  if (modifiers & kModifierCtrl) mask |= ControlMask;
  if (modifiers & kModifierAlt) mask |= Mod1Mask;
  if (modifiers & kModifierShift) mask |= ShiftMask;
  return mask;
}

// Xlib reports request errors through one process-wide handler. While a grab waits for the
// server's answer, the handler notes errors of our own connection and passes the others on
// to whoever had installed it before (a toolkit sharing the process).
std::mutex gTrapMutex;
Display* gTrapDisplay = nullptr;
int gTrapError = 0;
XErrorHandler gPreviousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* error) {
  if (display == gTrapDisplay) {
    if (gTrapError == 0) gTrapError = error->error_code;
    return 0;
  }
  return gPreviousHandler != nullptr ? gPreviousHandler(display, error) : 0;
}

// Runs `requests`, waits for the server to have handled them, and returns the first error
// they caused (0 for none).
template <class F>
int withErrorTrap(Display* display, F&& requests) {
  std::lock_guard lock(gTrapMutex);
  gTrapDisplay = display;
  gTrapError = 0;
  gPreviousHandler = XSetErrorHandler(trapHandler);
  requests();
  XSync(display, False);
  XSetErrorHandler(gPreviousHandler);
  gTrapDisplay = nullptr;
  return gTrapError;
}

}  // namespace

struct X11KeyGrabber::Impl {
  Display* display = nullptr;
  Window root = 0;
  unsigned numLockMask = Mod2Mask;
  std::vector<Grab> grabs;
  std::function<void(const ShortcutRelease&)> handler;
  std::optional<Grab> pressed;  // the grab whose key is down, until its release

  ~Impl() {
    if (display != nullptr) XCloseDisplay(display);
  }

  // The lock modifiers the server may add to a press: Caps Lock, and whichever modifier the
  // keyboard map gives Num Lock (the second one on most set-ups).
  void findNumLock() {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int m = 0; m < 8 && numLock != 0; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == numLock) numLockMask = 1u << m;
      }
    }
    XFreeModifiermap(map);
  }

  std::array<unsigned, 4> lockVariants(unsigned mask) const {
    return {mask, mask | LockMask, mask | numLockMask, mask | LockMask | numLockMask};
  }

  void ungrabKeys(const Grab& grab) {
    for (unsigned variant : lockVariants(grab.mask)) {
      XUngrabKey(display, static_cast<int>(grab.keycode), variant, root);
    }
  }
};

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11KeyGrabber::~X11KeyGrabber() {
  if (impl_ && impl_->display != nullptr) {
    for (const auto& grab : impl_->grabs) impl_->ungrabKeys(grab);
    XFlush(impl_->display);
  }
}

std::expected<std::unique_ptr<X11KeyGrabber>, GrabError> X11KeyGrabber::connect(
    const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (impl->display == nullptr) return std::unexpected(GrabError::NoConnection);
  impl->root = DefaultRootWindow(impl->display);
  impl->findNumLock();
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl->display, True, &supported);
  // Without detectable auto-repeat a held key sends release/press pairs; the press rule
  // below then reports each repeat, which is the best such a server allows.
  return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(std::move(impl)));
}

std::expected<void, GrabError> X11KeyGrabber::grab(const KeyCombination& combination) {
  auto& d = *impl_;
  if (std::ranges::any_of(d.grabs, [&](const Grab& g) { return g.combination == combination; })) {
    return {};
  }
  const KeySym symbol = keySymbol(combination.key);
  const KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(d.display, symbol);
  if (keycode == 0) return std::unexpected(GrabError::UnknownKey);
  Grab grab{combination, keycode, modifierMask(combination.modifiers)};
  const int error = withErrorTrap(d.display, [&] {
    for (unsigned variant : d.lockVariants(grab.mask)) {
      XGrabKey(d.display, keycode, variant, d.root, False, GrabModeAsync, GrabModeAsync);
    }
  });
  if (error != 0) {
    // Some variants may have been granted before one was refused: give those back, so a
    // refused combination leaves nothing behind.
    withErrorTrap(d.display, [&] { d.ungrabKeys(grab); });
    return std::unexpected(error == BadAccess ? GrabError::AlreadyTaken : GrabError::UnknownKey);
  }
  d.grabs.push_back(std::move(grab));
  return {};
}

void X11KeyGrabber::ungrab(const KeyCombination& combination) {
  auto& d = *impl_;
  const auto it =
      std::ranges::find_if(d.grabs, [&](const Grab& g) { return g.combination == combination; });
  if (it == d.grabs.end()) return;
  withErrorTrap(d.display, [&] { d.ungrabKeys(*it); });
  if (d.pressed && d.pressed->combination == combination) d.pressed.reset();
  d.grabs.erase(it);
}

void X11KeyGrabber::setReleaseHandler(std::function<void(const ShortcutRelease&)> handler) {
  impl_->handler = std::move(handler);
}

int X11KeyGrabber::connectionFd() const { return ConnectionNumber(impl_->display); }

int X11KeyGrabber::dispatchEvents() {
  auto& d = *impl_;
  int reported = 0;
  // XPending reads what the socket holds, so events that arrived during our own requests
  // (which Xlib may have queued already) are handled too.
  while (XPending(d.display) > 0) {
    XEvent event;
    XNextEvent(d.display, &event);
    if (event.type == KeyPress) {
      const unsigned state = event.xkey.state & ~(LockMask | d.numLockMask);
      const auto it = std::ranges::find_if(d.grabs, [&](const Grab& g) {
        return g.keycode == event.xkey.keycode && g.mask == (state & 0xff);
      });
      // Repeats of a held key arrive as further presses: they change nothing.
      if (it != d.grabs.end()) d.pressed = *it;
    } else if (event.type == KeyRelease) {
      if (!d.pressed || d.pressed->keycode != event.xkey.keycode) continue;
      ShortcutRelease release{d.pressed->combination, event.xkey.time};
      d.pressed.reset();
      ++reported;
      if (d.handler) d.handler(release);
    }
  }
  return reported;
}

int X11KeyGrabber::waitAndDispatch(int timeoutMs) {
  if (XPending(impl_->display) == 0) {
    pollfd fd{connectionFd(), POLLIN, 0};
    poll(&fd, 1, timeoutMs);
  }
  return dispatchEvents();
}

int X11KeyGrabber::syncAndDispatch() {
  XSync(impl_->display, False);
  return dispatchEvents();
}

}  // namespace quillfern::platform

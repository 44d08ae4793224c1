// A desktop as a user has one, for the tests that judge windows as they show: a private X
// server (Xvfb) of a given size on a display number of its own between :60 and :79, with a
// real window manager (openbox) placing, framing and focusing the windows. The tests drive it
// with xdotool, read its windows through Xlib and grab its screen. Everything it starts stops
// with it.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <filesystem>
#include <string>
#include <vector>

struct _XDisplay;

namespace quillfern::test {

class XDesktop {
 public:
  // `home` is where the window manager keeps its own files.
  XDesktop(int width, int height, const std::filesystem::path& home);
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // Empty when the server and the window manager run; else what went wrong.
  const std::string& failure() const { return failure_; }
  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }
  QSize size() const { return {width_, height_}; }

  // Runs `program` (xdotool) against this display; its exit status, -1 when it did not run.
  int run(const std::string& program, const std::vector<std::string>& arguments) const;
  // Moves the pointer there and clicks the left button.
  void click(QPoint at) const;
  // Presses and releases keys as xdotool names them ("super+shift+k", "Return").
  void key(const std::string& keys) const;
  void type(const std::string& text) const;

  struct Window {
    unsigned long id = 0;
    std::string title;
    QRect area;  // the client's own area, in screen coordinates
    QRect frame;  // with the window manager's frame around it
    int iconSide = 0;  // the largest picture of its icon (_NET_WM_ICON), 0: none
  };
  // The windows the window manager manages and shows, bottom to top.
  std::vector<Window> windows() const;
  // The managed window that holds the keyboard focus, 0 when none does.
  unsigned long focusedWindow() const;

  // The whole screen as it shows now.
  QImage grab() const;

 private:
  bool startServer();
  bool startWindowManager(const std::filesystem::path& home);

  int width_;
  int height_;
  std::string display_;
  std::string failure_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  _XDisplay* x_ = nullptr;
};

}  // namespace quillfern::test

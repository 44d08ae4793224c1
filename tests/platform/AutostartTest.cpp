/*
 * Checks the desktop entry that Autostart writes, judges and removes, working in temporary
 * folders. One helper returns a file's text for exact comparison; another reads the Exec key back
 * through GLib as a desktop would, so quoting is tested by the arguments it yields as well as by
 * its spelling. The tests cover switching on and off, entries edited by hand, awkward executable
 * paths and the folder taken from the environment.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/Autostart.h"
#include "tests/fixtures/ScopedEnv.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing entry shows up as a text
// mismatch in the caller.
std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a desktop does with the Exec key: GLib's key-file reading (string escapes), the field
// codes ("%%" is a percent sign), then its shell-like splitting into arguments.
std::vector<std::string> launchedArguments(const fs::path& file) {
  // One error pointer serves all three GLib calls. Each call runs after the one before it
  // succeeded, so the pointer is still null when passed on, as GLib requires.
  GKeyFile* keys = g_key_file_new();
  std::vector<std::string> arguments;
  GError* error = nullptr;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
    if (exec != nullptr) {
      std::string expanded;
      for (const char* p = exec; *p != '\0'; ++p) {
        // Steps over the first sign of a pair and copies the second: "100%%" becomes "100%". A
        // lone percent sign is copied unchanged.
        if (p[0] == '%' && p[1] == '%') ++p;
        expanded += *p;
      }
      gint argc = 0;
      gchar** argv = nullptr;
      if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error)) {
        for (gint i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
        g_strfreev(argv);
      }
      g_free(exec);
    }
  }
  // A failure at any of the three steps fails the calling test with GLib's message, and the list
  // returned is empty.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_key_file_free(keys);
  return arguments;
}

TEST(Autostart, EnableWritesOurEntryAndDisableRemovesIt) {
  test::TempDir dir;
  const Autostart autostart(dir / "autostart", "com.example.app", "/opt/app/bin/app", "App");
  EXPECT_EQ(autostart.file(), dir / "autostart/com.example.app.desktop");
  EXPECT_FALSE(autostart.enabled());

  ASSERT_TRUE(autostart.enable().has_value());  // the folder is made on the way
  EXPECT_TRUE(autostart.enabled());
  EXPECT_EQ(readFile(autostart.file()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=App\n"
            "Exec=\"/opt/app/bin/app\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(stat(autostart.file().c_str(), &st), 0);
  // The mode must be 0644 less the bits the umask takes away: 0644 under umask 022, 0600 under
  // 077. The umask can be read only by setting it, so the lambda sets zero and puts the old value
  // straight back.
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());
  EXPECT_TRUE(autostart.enable().has_value());  // again: still one whole file

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(fs::exists(autostart.file()));
  EXPECT_FALSE(autostart.enabled());
  EXPECT_TRUE(autostart.disable().has_value());  // nothing left to remove
  std::size_t left = 0;
  // The iterator throws on a missing folder, so this also needs disable() to leave the folder
  // itself in place.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "autostart")) ++left;
  EXPECT_EQ(left, 0u);  // no temporary file behind
}

TEST(Autostart, EntrySwitchedOffByTheUserCountsAsOff) {
  test::TempDir dir;
  const Autostart autostart(dir.path(), "com.example.app", "/opt/app", "App");
  const struct {
    const char* name;
    std::string text;
    bool enabled;
  } kCases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=app\n", true},
      {"hidden", "[Desktop Entry]\nExec=app\nHidden=true\n", false},
      {"hidden with blanks", "[Desktop Entry]\nExec=app\nHidden = true\n", false},
      {"not hidden", "[Desktop Entry]\nExec=app\nHidden=false\n", true},
      {"switched off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"another group's key", "[Desktop Entry]\nExec=app\n[Desktop Action x]\nHidden=true\n", true},
      {"a comment", "[Desktop Entry]\n# Hidden=true\nExec=app\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file behind the object's back, so enabled() has to judge the
    // file as it stands now and not remember an earlier answer.
    test::writeFile(autostart.file(), c.text);
    EXPECT_EQ(autostart.enabled(), c.enabled);
  }
  // Switching it on again replaces the user's entry with ours.
  test::writeFile(autostart.file(), "[Desktop Entry]\nExec=app\nHidden=true\n");
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_TRUE(autostart.enabled());
  EXPECT_EQ(readFile(autostart.file()), autostart.entryText());
}

// Two layers of escaping meet here. Inside the quotes a dollar sign takes a backslash, and the key
// file then doubles that backslash, so the file holds two before the dollar. A backslash in the
// path becomes two for the quoting and four in the file.
TEST(Autostart, ExecNamesTheExecutableAsADesktopReadsIt) {
  const struct {
    const char* name;
    std::string path;
    std::string written;  // the Exec value in the file, where it is worth spelling out
  } kCases[] = {
      {"blank, dollar and percent", "/home/a b/$HOME/100%/app",
       "\"/home/a b/\\\\$HOME/100%%/app\""},
      {"quote and back-quote", "/opt/say \"hi\"/`x`/app",
       "\"/opt/say \\\\\"hi\\\\\"/\\\\`x\\\\`/app\""},
      {"backslash", "/opt/a\\b/app", "\"/opt/a\\\\\\\\b/app\""},
      {"field-code look-alike", "/opt/%f %u/app", ""},
      {"shell characters", "/opt/a;b|c&d<e>(f)*?#~'/app", ""},
      {"line break", "/opt/a\nb/app", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Autostart autostart(dir.path(), "com.example.app", c.path, "App");
    // An empty expected value skips the spelling check; the round trip below still runs for that
    // path.
    if (!c.written.empty()) {
      EXPECT_EQ(desktopExecArgument(c.path), c.written);
    }
    ASSERT_TRUE(autostart.enable().has_value());
    // Comparing with a list of one element also proves that blanks and shell characters do not
    // split the path into several arguments.
    EXPECT_EQ(launchedArguments(autostart.file()), std::vector<std::string>{c.path});
  }
}

TEST(Autostart, UserFolderIsBesideOursInTheConfigHome) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  const auto folder = Autostart::userFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, dir / "config/autostart");
}

}  // namespace
}  // namespace quillfern::platform

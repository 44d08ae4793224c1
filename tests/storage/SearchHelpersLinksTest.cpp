/*
 * Checks the text builders in links: file URLs, the time text used in result headers, and the web
 * addresses of the services. The first and third tests are tables of cases compared as whole
 * strings, with SCOPED_TRACE naming the one that failed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/SearchHelpersLinks.h"

namespace quillfern {
namespace {

TEST(SearchHelpersLinks, FileUrlsEncodeWhatAPathCannotHold) {
  // Escaping works byte by byte, so the two UTF-8 bytes C3 A9 become %C3%A9. A literal percent
  // sign has to become %25, or a reader would take what follows it for an escape. Slashes and the
  // punctuation in the last row stay as they are.
  const struct {
    std::string_view path, url;
  } kCases[] = {
      {"/home/ann/Budget Review.docx", "file:///home/ann/Budget%20Review.docx"},
      {"/tmp/a#b?c%d", "file:///tmp/a%23b%3Fc%25d"},
      {"/tmp/caf\xC3\xA9", "file:///tmp/caf%C3%A9"},
      {"/tmp/(draft)+v1,2;x=y@z~", "file:///tmp/(draft)+v1,2;x=y@z~"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(links::fileUrl(c.path), c.url);
  }
}

TEST(SearchHelpersLinks, RelativePathsStartAtTheCurrentFolder) {
  const auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(links::fileUrl("notes.txt"), links::fileUrl(cwd + "/notes.txt"));
}

TEST(SearchHelpersLinks, HeaderTimesReadBackAndEndInPointZeroWhenWhole) {
  const struct {
    double seconds;
    std::string_view text;
  } kCases[] = {
      {1709294400.0, "1709294400.0"},
      {0.0, "0.0"},
      {1709294400.25, "1709294400.25"},
      {0.1, "0.1"},
      {-5.0, "-5.0"},
      {1709294400.123456, "1709294400.123456"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::headerTime(c.seconds), c.text);
    // Exact equality is meant: the text must carry enough digits for stod to return the same
    // double.
    EXPECT_EQ(std::stod(links::headerTime(c.seconds)), c.seconds);
  }
}

TEST(SearchHelpersLinks, TemplatesJoinTheirPartsUnencoded) {
  EXPECT_EQ(links::driveFilePage("abc"), "https://drive.google.com/file/d/abc/view");
  EXPECT_EQ(links::gmailAccountMessage("ann@x.org", "m1"),
            "https://mail.google.com/mail?authuser=ann@x.org#all/m1");
  EXPECT_EQ(links::gmailInboxMessage("m1"), "https://mail.google.com/mail/u/#inbox/m1");
  // The path brings the slash that separates it from home, and its space stays a space.
  EXPECT_EQ(links::dropboxHome("/a b.txt"), "https://www.dropbox.com/home/a b.txt");
  EXPECT_EQ(links::slackChannel("T1", "C2"), "https://app.slack.com/client/T1/C2");
  EXPECT_EQ(links::boxFilePage("42"), "https://app.box.com/file/42");
  EXPECT_EQ(links::teams(), "https://teams.microsoft.com/v2/");
}

}  // namespace
}  // namespace quillfern

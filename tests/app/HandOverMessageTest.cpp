/*
 * Checks the conversion between a hand-over message and its wire text, both ways, and the building
 * of a message from command-line arguments. The wire is Base64 around JSON, and a list of URLs is
 * a plain array of strings, so the expected text is put together by hand instead of being taken
 * from encode. Decoding is all or nothing: one unfit element or stray character gives nullopt,
 * whereas an empty array is a message without URLs.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/HandOverMessage.h"
#include "platform/Base64.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

std::string base64(std::string_view text) {
  return platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(HandOverMessageTest, UrlsTravelAsBase64OfAJsonArray) {
  const HandOverMessage message{false, {"file:///tmp/a%20b.pdf", "https://example.com/x?y=1"}};
  const auto wire = message.encode();
  EXPECT_EQ(wire, base64(R"(["file:///tmp/a%20b.pdf","https://example.com/x?y=1"])"));
  EXPECT_EQ(HandOverMessage::decode(wire), message);
  // Escaped slashes, as other writers of the same format produce them.
  EXPECT_EQ(HandOverMessage::decode(base64(R"(["file:\/\/\/tmp\/x.txt"])")),
            (HandOverMessage{false, {"file:///tmp/x.txt"}}));
  EXPECT_EQ(HandOverMessage::decode(base64("[]")), (HandOverMessage{false, {}}));
  // The toggle is checked by a round trip alone, so its wire form is not pinned here.
  EXPECT_EQ(HandOverMessage::decode(HandOverMessage{true, {}}.encode()),
            (HandOverMessage{true, {}}));
}

TEST(HandOverMessageTest, AnythingElseGivesNothing) {
  const struct {
    const char* name;
    std::string wire;
  } kCases[] = {
      {"empty", ""},
      {"not Base64", "not base64!"},
      {"Base64 with a line break", base64(R"(["file:///a"])") + "\n"},
      {"not JSON", base64("file:///a")},
      {"a JSON object", base64(R"({"url":"file:///a"})")},
      {"a JSON string", base64(R"("file:///a")")},
      {"a number in the array", base64(R"(["file:///a", 3])")},
      {"no scheme", base64(R"(["/tmp/a.txt"])")},
      {"a blank inside", base64(R"(["file:///a b"])")},
      {"cut JSON", base64(R"(["file:///a")")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HandOverMessage::decode(c.wire), std::nullopt);
  }
}

TEST(HandOverMessageTest, CommandLineNamesFilesUrlsOrTheToggle) {
  test::TempDir dir;
  // The colon makes this name look like a URL with the scheme "notes". The file exists in the
  // folder, and a file URL with the colon as %3A is expected.
  std::ofstream(dir / "notes:1.txt") << "x";
  const std::vector<std::string> args{"report 1.pdf", "/abs/b.txt", "https://example.com/a",
                                      "notes:1.txt", "../up.txt"};
  const auto message = HandOverMessage::fromArguments(args, dir.path());
  const std::string root = "file://" + dir.path().string();
  EXPECT_EQ(message.urls,
            (std::vector<std::string>{root + "/report%201.pdf", "file:///abs/b.txt",
                                      "https://example.com/a", root + "/notes%3A1.txt",
                                      "file://" + dir.path().parent_path().string() + "/up.txt"}));
  EXPECT_FALSE(message.toggleAssistant);

  // The toggle wins over file names, even one that stands before it: a.txt is dropped from the
  // message.
  const std::vector<std::string> toggle{"a.txt", "--toggle-assistant"};
  EXPECT_EQ(HandOverMessage::fromArguments(toggle, dir.path()), (HandOverMessage{true, {}}));
  EXPECT_EQ(HandOverMessage::fromArguments({}, dir.path()), (HandOverMessage{false, {}}));
}

}  // namespace
}  // namespace quillfern

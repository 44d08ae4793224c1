/*
 * Checks the two lookup tables of the Microsoft connectors, from source numbers to Graph
 * permissions and from MIME types to file extensions, along with the fixed scopes of Teams. The
 * functions are static, so no fixture, store or server is needed.
 */
#include <gtest/gtest.h>

#include "connectors/microsoft/MicrosoftUtils.h"
#include "connectors/microsoft/TeamsProvider.h"

namespace quillfern::microsoft {
namespace {

TEST(MicrosoftUtilsTest, ScopesFollowTheSourcesInOrder) {
  // Each number is translated by itself: {2, 0} gives the calendar before the mail, repeats stay,
  // and unknown or negative numbers are skipped without an error.
  const struct {
    const char* name;
    std::vector<std::int64_t> sources;
    std::vector<std::string> scopes;
  } kCases[] = {
      {"calendar then mail", {2, 0}, {"Calendars.Read", "Mail.Read"}},
      {"an unknown source adds nothing", {0, 5}, {"Mail.Read"}},
      {"files", {1}, {"Files.Read"}},
      {"repeats are kept", {1, 1}, {"Files.Read", "Files.Read"}},
      {"negative", {-1}, {}},
      {"none", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MicrosoftUtils::scopes(c.sources), c.scopes);
  }
  EXPECT_EQ(TeamsProvider::scopes(),
            (std::vector<std::string>{"Team.ReadBasic.All", "Channel.ReadBasic.All",
                                      "ChannelMessage.Read.All"}));
}

TEST(MicrosoftUtilsTest, FileExtensionsMatchTheMimeTypeExactly) {
  // The whole string must match, case included. Another case, an added charset or an unlisted type
  // gives an empty extension, not a guess.
  const struct {
    const char* mimeType;
    const char* extension;
  } kCases[] = {
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/pdf", "pdf"},
      {"text/plain", "txt"},
      {"application/PDF", ""},
      {"application/msword", ""},
      {"text/plain; charset=utf-8", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mimeType);
    EXPECT_EQ(MicrosoftUtils::fileExtension(c.mimeType), c.extension);
  }
}

}  // namespace
}  // namespace quillfern::microsoft

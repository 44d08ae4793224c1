/*
 * Checks the connector's helper functions without a server or keyring: scope strings built from
 * source ids and read back, export addresses, file extensions, shared constants, and the key
 * conversion the JSON replies go through. The scope, extension and key cases are tables run
 * through a loop, so a new case is a new row. The two scope tests belong together: one fixes what
 * is requested for a source, the other which sources a grant then covers, so a change to a
 * source's scopes concerns both.
 */
#include <gtest/gtest.h>

#include <thread>

#include "connectors/google/GoogleUtils.h"
#include "runtime/JsonCoding.h"

namespace quillfern::google {
namespace {

std::string s(const char* name) { return "https://www.googleapis.com/auth/" + std::string(name); }

TEST(GoogleUtils, ScopeStringKeepsOrderRepeatsAndSkipsUnknownIds) {
  struct Row {
    std::vector<std::int64_t> sources;
    std::vector<std::string> scopes;
  };
  // The e-mail scope leads even when there are no sources. Ids are taken in the order given, so
  // {2, 1} puts the documents scope before the Drive ones, and drive.metadata.readonly appears
  // twice because repeats are not merged. Id 7 adds nothing.
  const std::vector<Row> rows = {
      {{}, {s("userinfo.email")}},
      {{2, 1},
       {s("userinfo.email"), s("documents.readonly"), s("presentations.readonly"),
        s("spreadsheets.readonly"), s("drive.metadata.readonly"), s("drive.readonly"),
        s("drive.metadata.readonly")}},
      {{7, 0}, {s("userinfo.email"), s("gmail.readonly")}},
      {{0, 3},
       {s("userinfo.email"), s("gmail.readonly"), s("calendar.readonly"),
        s("calendar.events.readonly")}},
  };
  for (const auto& row : rows) {
    std::string expected;
    for (const auto& scope : row.scopes) expected += (expected.empty() ? "" : " ") + scope;
    EXPECT_EQ(GoogleUtils::scopeString(row.sources), expected);
  }
}

TEST(GoogleUtils, GrantedScopesNeedEveryScopeOfASource) {
  const std::string all = GoogleUtils::scopeString({3, 2, 1, 0});
  struct Row {
    std::string granted;
    std::vector<std::int64_t> sources;
  };
  // The first row grants sources in the order 3, 2, 1, 0 and gets back 0, 1, 3, 2: the result has
  // an order of its own. The rows joined by a comma or by nothing show that scopes are found as
  // text within the grant, without relying on spaces between them.
  const std::vector<Row> rows = {
      {all, {0, 1, 3, 2}},
      {s("userinfo.email"), {}},
      {s("drive.readonly"), {}},
      {s("documents.readonly") + " " + s("spreadsheets.readonly"), {}},
      // The longer scopes do not hold the shorter ones.
      {s("drive.metadata.readonly") + " " + s("calendar.events.readonly"), {}},
      {s("calendar.events.readonly") + "," + s("calendar.readonly"), {3}},
      // Source 2 is not asked for the Drive metadata scope.
      {s("presentations.readonly") + s("spreadsheets.readonly") + s("documents.readonly"), {2}},
      {"", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GoogleUtils::servicesFromGrantedScopes(row.granted), row.sources) << row.granted;
  }
}

TEST(GoogleUtils, ExportAddressesAndExtensions) {
  using P = std::pair<std::string, std::string>;
  // The result is a pair of host and path.
  EXPECT_EQ(GoogleUtils::exportURL("application/vnd.google-apps.document", "d1"),
            P("https://docs.googleapis.com", "/v1/documents/d1"));
  EXPECT_EQ(GoogleUtils::exportURL("application/vnd.google-apps.presentation", "p/1"),
            P("https://slides.googleapis.com", "/v1/presentations/p%2F1"));
  EXPECT_EQ(GoogleUtils::exportURL("application/vnd.google-apps.spreadsheet", "s1"),
            P("https://sheets.googleapis.com", "/v4/spreadsheets/s1"));
  // A sheet name as third argument asks for that sheet's values. It is percent-encoded like the
  // id, so a slash or hash in it cannot split the path or start a fragment.
  EXPECT_EQ(GoogleUtils::exportURL("application/vnd.google-apps.spreadsheet", "s1", "My Sheet"),
            P("https://sheets.googleapis.com", "/v4/spreadsheets/s1/values/My%20Sheet"));
  EXPECT_EQ(GoogleUtils::exportURL("application/vnd.google-apps.spreadsheet", "s1", "a/b#c"),
            P("https://sheets.googleapis.com", "/v4/spreadsheets/s1/values/a%2Fb%23c"));
  // A type that has no export address gives two empty strings.
  EXPECT_EQ(GoogleUtils::exportURL("application/pdf", "x"), P());
  GoogleConfiguration local;
  local.docsHost = "http://127.0.0.1:9";
  EXPECT_EQ(GoogleUtils::exportURL("application/vnd.google-apps.document", "d", {}, local).first,
            "http://127.0.0.1:9");

  const std::vector<std::pair<std::string, std::string>> rows = {
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/pdf", "pdf"},
      {"text/plain", "txt"},
      {"image/jpeg", "jpeg"},
      {"image/png", "png"},
      {"image/jpg", "jpg"},
      {"image/gif", ""},
      {"IMAGE/PNG", ""},
      {"application/vnd.google-apps.document", ""},
      {"application/vnd.google-apps.spreadsheet", ""},
      {"application/vnd.google-apps.presentation", ""},
  };
  // Types are matched exactly: image/png gives png, while IMAGE/PNG gives the empty string that
  // stands for no extension.
  for (const auto& [type, extension] : rows) EXPECT_EQ(GoogleUtils::fileExtension(type), extension);
}

TEST(GoogleUtils, ConstantsAreBuiltOnceAcrossThreads) {
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element of a vector that is not resized, so no lock is
    // needed; i is captured by value because the loop changes it.
    threads.emplace_back([&seen, i] { seen[i] = &GoogleUtils::calendarEventsScope(); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses, not just equal text, show that the threads share one object.
  for (const auto* p : seen) EXPECT_EQ(p, seen.front());
  EXPECT_EQ(googleRedirectURI(4711), "http://127.0.0.1:4711/oauth2redirect/google");
  EXPECT_TRUE(slackRedirectURL().find("/slack/?client_id") != std::string::npos);
  EXPECT_EQ(slackRedirectURL().find("client_id="), std::string::npos);
}

TEST(SnakeCaseKeys, ConvertAsTheRepliesNeed) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"access_token", "accessToken"},
      {"expires_in", "expiresIn"},
      {"ACCESS_TOKEN", "accessToken"},
      {"a_b_c", "aBC"},
      {"nextPageToken", "nextPageToken"},
      {"_private", "_private"},
      {"_leading_key", "_leadingKey"},
      {"trailing_key_", "trailingKey_"},
      {"double__under", "doubleUnder"},
      {"", ""},
      {"___", "___"},
  };
  // Underscores at either end stay, and runs inside collapse. Capitals are lowered only where
  // words are joined: ACCESS_TOKEN becomes accessToken, but nextPageToken stays as it is.
  for (const auto& [in, out] : rows) EXPECT_EQ(fromSnakeCase(in), out) << in;
  // Keys are converted at each depth, through arrays as well as objects, while the values 1 and
  // null stay unchanged.
  const Json nested = Json::parse(R"({"outer_key":[{"inner_key":1}],"plain":{"x_y":null}})");
  EXPECT_EQ(convertFromSnakeCase(nested),
            Json::parse(R"({"outerKey":[{"innerKey":1}],"plain":{"xY":null}})"));
}

}  // namespace
}  // namespace quillfern::google

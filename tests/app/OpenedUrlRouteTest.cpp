/*
 * Checks where a list of opened URLs is sent, as a table of cases run through routeOpenedURLs. The
 * first URL decides for the whole list, and an empty list gives Nothing. A Dropbox sign-in needs a
 * configured key, a URL that starts with db- and that key, and a handler; if one is lacking, the
 * list is treated as files.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/OpenedUrlRoute.h"

namespace quillfern {
namespace {

TEST(OpenedUrlRouteTest, TheFirstUrlDecides) {
  const std::string google =
      "com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345:/oauth2redirect/"
      "google?code=x";
  // The scheme is "db-" followed by appkey42, the key most cases configure, so changing either one
  // alone turns this into a file.
  const std::string dropbox = "db-appkey42://2/token#access_token=x";
  const std::string file = "file:///tmp/report.pdf";
  const struct {
    const char* name;
    std::vector<std::string> urls;
    std::string appKey;
    bool dropboxHandler;
    OpenedUrlRoute route;
  } kCases[] = {
      {"none", {}, "appkey42", true, OpenedUrlRoute::Nothing},
      {"Google first", {google, file}, "appkey42", true, OpenedUrlRoute::GoogleSignIn},
      {"Google second", {file, google}, "appkey42", true, OpenedUrlRoute::AttachFiles},
      {"Dropbox with its handler", {dropbox}, "appkey42", true, OpenedUrlRoute::DropboxSignIn},
      {"Dropbox without a handler", {dropbox}, "appkey42", false, OpenedUrlRoute::AttachFiles},
      {"db- without the key",
       {"db-other://2/token"},
       "appkey42",
       true,
       OpenedUrlRoute::AttachFiles},
      {"no key configured", {dropbox}, "", true, OpenedUrlRoute::AttachFiles},
      {"key but no db- prefix",
       {"file:///db-appkey42.txt"},
       "appkey42",
       true,
       OpenedUrlRoute::AttachFiles},
      {"files", {file, "file:///tmp/b.txt"}, "appkey42", true, OpenedUrlRoute::AttachFiles},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routeOpenedURLs(c.urls, c.appKey, c.dropboxHandler), c.route);
  }
}

}  // namespace
}  // namespace quillfern

// Deep links and header texts of search results: the web addresses that open an item in
// its own service when its row holds no link, file URLs of local files, and the time text
// of a result's header key.
#pragma once

#include <string>
#include <string_view>

namespace quillfern::links {

// Web application hosts of the linked services.
inline constexpr std::string_view kDriveHost = "https://drive.google.com";
inline constexpr std::string_view kGmailHost = "https://mail.google.com";
inline constexpr std::string_view kDropboxHost = "https://www.dropbox.com";
inline constexpr std::string_view kSlackHost = "https://app.slack.com";
inline constexpr std::string_view kOneDriveHost = "https://onedrive.live.com";
inline constexpr std::string_view kOutlookHost = "https://outlook.office.com";
inline constexpr std::string_view kGoogleHost = "https://www.google.com";
inline constexpr std::string_view kTeamsHost = "https://teams.microsoft.com";
inline constexpr std::string_view kBoxHost = "https://app.box.com";

// The templates; their parts are joined as they are, without percent-encoding.
std::string driveFilePage(std::string_view itemId);
std::string gmailAccountMessage(std::string_view accountDisplayName, std::string_view itemId);
std::string gmailInboxMessage(std::string_view itemId);
std::string dropboxHome(std::string_view name);
std::string slackChannel(std::string_view teamId, std::string_view channelId);
std::string oneDrive();
std::string outlookMail();
std::string googleCalendar();
std::string outlookCalendar();
std::string teams();
std::string boxFilePage(std::string_view id);

// "file://" and the absolute path (a relative one is taken from the current folder), with
// every byte that a URL path cannot hold percent-encoded: "/a b" gives "file:///a%20b".
std::string fileUrl(std::string_view path);

// The shortest decimal text that reads back as the same double, always with a point and a
// digit after it: 1709294400 gives "1709294400.0", 0.25 gives "0.25".
std::string headerTime(double seconds);

}  // namespace quillfern::links

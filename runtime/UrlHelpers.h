// Address helpers shared by the REST client and the connectors: the path of a paging link,
// the items of a sign-in redirect, and the one percent-encoder of parameter values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

// The address without scheme and host: its path (kept as encoded), query and fragment,
// beginning with "/". Absent when the text is no absolute address with a host.
std::optional<std::string> urlPathAndQuery(std::string_view address);

// The percent-decoded value of the first query item named "code" ("" when there is none or it
// has no value). A "+" stays a "+": redirect queries are not form bodies.
std::string redirectCode(std::string_view redirectAddress);
// The same for the item named "error".
std::string redirectError(std::string_view redirectAddress);
// The same for any item name.
std::string queryItemValue(std::string_view address, std::string_view name);

// Percent-encodes everything but the unreserved characters (letters, digits, "-._~"), so that a
// value holding "&", "=", "+" or "#" reaches the server as one value.
std::string percentEncode(std::string_view raw);
// Percent-encodes everything but letters and digits ("." too), for the services that want ids
// encoded so.
std::string percentEncodeAlphanumerics(std::string_view raw);
// Decodes %XX escapes; malformed escapes are kept as they are.
std::string percentDecode(std::string_view encoded);

// True for 127.0.0.1 and ::1 (with or without brackets).
bool isLoopbackHost(std::string_view host);

}  // namespace quillfern

// The client block that every request of a signed-in user to the maker's service carries:
// who the installation is, which build it runs, the request signature and the session.
// Only UserManager builds one, and only while the user is signed in.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct ClientData {
  std::string clientID;                      // the install identifier
  std::optional<std::string> versionNumber;  // the application's version
  std::string buildNumber;
  std::string hash;        // signature over clientID and timestamp: 16 lower-case hex digits
  int64_t timestamp = 0;   // whole seconds since 1970; the one the signature was made with
  std::string sessionKey;  // "" when none is stored
  std::string email;       // "" when none is stored

  // Members in field order; an absent versionNumber is left out, never written as null.
  nlohmann::ordered_json toJson() const;
  std::string toJsonText() const;
  // Strict: every field but versionNumber must be present and of its kind.
  static std::expected<ClientData, std::string> fromJson(const nlohmann::json& json);
  static std::expected<ClientData, std::string> fromJsonText(std::string_view text);

  // Texts compare as Unicode text: canonically equivalent spellings are equal.
  friend bool operator==(const ClientData& a, const ClientData& b);
};

// Canonical (NFC) equality of two UTF-8 texts; used by the records that compare texts.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace quillfern

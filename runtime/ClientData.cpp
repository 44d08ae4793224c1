/*
 * Converts the client block to and from JSON and compares two blocks. Reading stops at the first
 * field that fails and returns its error, so a block comes out only when all fields were accepted.
 * Texts compare by their NFC form, so two equal blocks may still differ in their JSON bytes.
 */
#include "runtime/ClientData.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "runtime/StrictJson.h"

namespace quillfern {

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes are equal without ICU, even when its normalizer cannot be loaded.
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
  const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
  // For example, U+00E9 and "e" followed by U+0301 differ as bytes but both normalize to U+00E9.
  const icu::UnicodeString na = nfc->normalize(ua, status);
  const icu::UnicodeString nb = nfc->normalize(ub, status);
  // ICU calls do nothing once status holds a failure, so this one test covers both; a failure
  // counts as unequal.
  return U_SUCCESS(status) && na == nb;
}

bool operator==(const ClientData& a, const ClientData& b) {
  // An absent version differs from an empty one, and the dereferences below need both sides
  // present.
  if (a.versionNumber.has_value() != b.versionNumber.has_value()) return false;
  if (a.versionNumber && !canonicallyEqual(*a.versionNumber, *b.versionNumber)) return false;
  return canonicallyEqual(a.clientID, b.clientID) &&
         canonicallyEqual(a.buildNumber, b.buildNumber) && canonicallyEqual(a.hash, b.hash) &&
         a.timestamp == b.timestamp && canonicallyEqual(a.sessionKey, b.sessionKey) &&
         canonicallyEqual(a.email, b.email);
}

nlohmann::ordered_json ClientData::toJson() const {
  nlohmann::ordered_json json;
  json["clientID"] = clientID;
  if (versionNumber) json["versionNumber"] = *versionNumber;
  json["buildNumber"] = buildNumber;
  json["hash"] = hash;
  json["timestamp"] = timestamp;
  json["sessionKey"] = sessionKey;
  json["email"] = email;
  return json;
}

std::string ClientData::toJsonText() const { return strict_json::text(toJson()); }

std::expected<ClientData, std::string> ClientData::fromJson(const nlohmann::json& json) {
  namespace sj = strict_json;
  auto clientID = sj::string(json, "clientID");
  if (!clientID) return std::unexpected(clientID.error());
  // Two layers: the outer one holds a read error, the inner optional stays empty for an absent
  // version.
  auto versionNumber = sj::optionalString(json, "versionNumber");
  if (!versionNumber) return std::unexpected(versionNumber.error());
  auto buildNumber = sj::string(json, "buildNumber");
  if (!buildNumber) return std::unexpected(buildNumber.error());
  auto hash = sj::string(json, "hash");
  if (!hash) return std::unexpected(hash.error());
  auto timestamp = sj::int64(json, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  auto sessionKey = sj::string(json, "sessionKey");
  if (!sessionKey) return std::unexpected(sessionKey.error());
  auto email = sj::string(json, "email");
  if (!email) return std::unexpected(email.error());
  // Filled by position, so the order must follow the member declarations; swapping two strings
  // would still compile.
  return ClientData{*clientID,  *versionNumber, *buildNumber, *hash,
                    *timestamp, *sessionKey,    *email};
}

std::expected<ClientData, std::string> ClientData::fromJsonText(std::string_view text) {
  auto json = strict_json::parseObject(text);
  if (!json) return std::unexpected(json.error());
  return fromJson(*json);
}

}  // namespace quillfern

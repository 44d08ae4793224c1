#include "core/ClientDataCoding.h"

namespace quillfern {

JsonResult<ClientData> JsonCodec<ClientData>::read(const Json& json, const std::string& path) {
  if (!json.is_object())
    return std::unexpected(json_detail::typeMismatch(path, "ClientData", json));
  auto client = ClientData::fromJson(json);
  if (!client)
    return std::unexpected(JsonError{JsonErrorKind::dataCorrupted, path, client.error()});
  return std::move(*client);
}

JsonResult<Json> JsonCodec<ClientData>::write(const ClientData& value, const std::string&) {
  // The ordered form keeps the block's member order; as a plain object it carries the same
  // members, and key order means nothing to a reader.
  const nlohmann::ordered_json ordered = value.toJson();
  Json out = Json::object();
  for (const auto& [key, member] : ordered.items()) out[key] = Json::parse(member.dump());
  return out;
}

}  // namespace quillfern

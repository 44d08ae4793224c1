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
  // members, and key order means nothing to a reader. Converted value by value, never through
  // text, so that bytes which are not UTF-8 reach the writer (which replaces them) unchanged.
  return Json(value.toJson());
}

}  // namespace quillfern

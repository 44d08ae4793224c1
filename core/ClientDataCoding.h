// Lets the client block of the maker-service session take part in the records' JSON coding;
// its own strict reader and writer stay the one definition of its form.
#pragma once

#include "runtime/JsonCoding.h"
#include "runtime/ClientData.h"

namespace quillfern {

template <>
struct JsonCodec<ClientData> {
  static JsonResult<ClientData> read(const Json& json, const std::string& path);
  static JsonResult<Json> write(const ClientData& value, const std::string& path);
};

}  // namespace quillfern

// A REST reply as the endpoints that are decided by their HTTP status need it: the status, the
// response headers and the body. The body-only completion of Network::Request stays for the
// callers that decode whatever arrives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/URLSessionProtocol.h"

namespace quillfern {

struct RestReply {
  long status = 0;
  HttpHeaders headers;  // of the final response, in the order received
  std::string body;

  // The first header of that name, compared without regard to ASCII case (HTTP names are
  // case-insensitive); absent when the reply has none.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace quillfern

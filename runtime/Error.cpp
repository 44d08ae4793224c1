/*
 * Turns an error into readable text: toString gives the name of its code, and description adds the
 * wrapped failure's text to that name.
 */
#include "runtime/Error.h"

namespace quillfern {

std::string_view toString(Error::Code code) {
  switch (code) {
    case Error::Code::network_error:
      return "network_error";
    case Error::Code::decoding_error:
      return "decoding_error";
    case Error::Code::code_not_found_in_redirect_URL:
      return "code_not_found_in_redirect_URL";
    case Error::Code::invalid_response:
      return "invalid_response";
    case Error::Code::invalid_credential:
      return "invalid_credential";
    case Error::Code::insufficient_scopes:
      return "insufficient_scopes";
    case Error::Code::invalid_username:
      return "invalid_username";
    case Error::Code::invalid_account:
      return "invalid_account";
    case Error::Code::not_found:
      return "not_found";
    case Error::Code::failed_to_store:
      return "failed_to_store";
    case Error::Code::capped:
      return "capped";
  }
  // Reached only by a value that matches no enumerator, for example one cast from an integer.
  return "unknown";
}

// A network_error wrapping "timed out" gives "network_error: timed out"; with nothing wrapped, no
// colon is added.
std::string Error::description() const {
  std::string text(toString(code_));
  if (!underlying_.empty()) text += ": " + underlying_;
  return text;
}

}  // namespace quillfern

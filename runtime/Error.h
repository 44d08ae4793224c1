// The failures of REST calls and of signing in to a linked service, shared by the REST client,
// the connectors and the account hub. The two cases that wrap another failure keep its readable
// description; which text the user sees is decided by the account hub, not here.
#pragma once

#include <string>
#include <string_view>

namespace quillfern {

class Error {
 public:
  enum class Code {
    network_error,
    decoding_error,
    code_not_found_in_redirect_URL,
    invalid_response,
    invalid_credential,
    insufficient_scopes,
    invalid_username,
    invalid_account,
    not_found,
    failed_to_store,
    // The reply passed the request's byte cap: refused, not a transport failure.
    capped,
  };

  explicit Error(Code code, std::string underlying = {})
      : code_(code), underlying_(std::move(underlying)) {}

  static Error network_error(std::string underlying) {
    return Error(Code::network_error, std::move(underlying));
  }
  static Error decoding_error(std::string underlying) {
    return Error(Code::decoding_error, std::move(underlying));
  }

  Code code() const { return code_; }
  // The description of the wrapped failure; empty for the cases without one.
  const std::string& underlying() const { return underlying_; }
  // The case name, with the wrapped description after a colon where there is one.
  std::string description() const;

  bool operator==(const Error&) const = default;

 private:
  Code code_;
  std::string underlying_;
};

std::string_view toString(Error::Code code);

}  // namespace quillfern

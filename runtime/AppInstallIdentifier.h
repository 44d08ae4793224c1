// The install identifier: a random UUID text made once per installation and kept under the
// setting "appIdentifier"; the maker-service session sends it as its client identifier.
#pragma once

#include <string>

namespace quillfern {

class UserData;

// The stored text, whatever it holds; on the first call a new upper-case UUID text is made
// and stored. Concurrent first calls agree on one identifier.
std::string appInstallIdentifier(UserData& settings);
std::string appInstallIdentifier();

}  // namespace quillfern

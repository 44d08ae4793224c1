// The custom URL schemes that sign-ins redirect to. The web engine hands a navigation to a
// scheme it does not know to nobody (the page never sees it, and neither does our navigation
// check), so every such scheme is registered with it before the first engine object exists:
// main() calls `registerSignInUrlSchemes` before it creates the QApplication.
#pragma once

#include <string>
#include <vector>

namespace quillfern {

struct SignInSchemeInputs {
  std::string bundleIdentifier;  // MSAL's scheme is "msauth." followed by it
  std::string googleClientId;    // "" when none is configured
  std::string dropboxAppKey;     // "" when none is configured
};

// In lower case, without ":", each a valid scheme name; absent inputs add nothing.
std::vector<std::string> signInUrlSchemes(const SignInSchemeInputs& inputs);

// Registers `signInUrlSchemes(inputs)` with the web engine (path syntax, as none of them has
// a host of its own) and asks for the shared OpenGL contexts the engine needs. Only the first
// call registers. False when an application object exists already: the engine would then
// ignore the schemes, and their redirects would never reach the sign-in window.
bool registerSignInUrlSchemes(const SignInSchemeInputs& inputs);

}  // namespace quillfern

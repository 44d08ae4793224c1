#include "app/qt/SignInUrlSchemes.h"

#include "app/ApplicationBuild.h"
#include "sync/webview/SignInUrlSchemes.h"

namespace quillfern {

void registerSignInUrlSchemes() {
  // The Google client identifier and the Dropbox app key join the list once their connectors
  // bring the settings that hold them.
  SignInSchemeInputs inputs;
  inputs.bundleIdentifier = std::string(kBundleIdentifier);
  registerSignInUrlSchemes(inputs);
}

}  // namespace quillfern

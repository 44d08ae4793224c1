#include "app/qt/SignInUrlSchemes.h"

namespace quillfern {

void registerSignInUrlSchemes() {
  // The sign-in web view (sync/webview) brings its scheme registration; until it is part of
  // the build there is nothing to register.
}

}  // namespace quillfern

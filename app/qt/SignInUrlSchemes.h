// The URL schemes of the sign-in web view (the pages it serves itself) must be known to Qt
// before the application object exists. The web view registers them; this is the one place
// the application does it, first thing in main().
#pragma once

namespace quillfern {

void registerSignInUrlSchemes();

}  // namespace quillfern

// The URL schemes that sign-ins redirect to must be known to the web engine before the
// application object exists. The web view registers them; this is the one place the
// application does it, first thing in main().
#pragma once

namespace quillfern {

void registerSignInUrlSchemes();

}  // namespace quillfern

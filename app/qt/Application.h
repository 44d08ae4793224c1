// The whole life of the application process: the sign-in schemes, the application object,
// the single-instance lock (taken before any store opens; a second instance hands its
// arguments to the first and exits), the services, the launch, the arguments routed as
// opened URLs, Qt's event loop, and the termination steps.
//
// Arguments: files to attach (or URLs such as sign-in redirects), or "--toggle-assistant" to
// show or close the assistant window (what a desktop's own shortcut settings can run where
// global grabs do not reach, as on Wayland).
#pragma once

namespace quillfern {

// The exit status: 0 after a normal quit (SIGTERM included) and for a second instance that
// handed over its arguments; 1 when the running instance could not be reached.
int runApplication(int argc, char** argv);

}  // namespace quillfern

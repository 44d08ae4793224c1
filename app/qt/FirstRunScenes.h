// The first-run and sign-in windows as the application renders them: their views wired to
// the application's routing object, session and services.
#pragma once

#include <QWidget>
#include <memory>

namespace quillfern {

// The content of "manage-user-window": a new sign-in dialogue each time.
std::unique_ptr<QWidget> makeApplicationSignInView();

}  // namespace quillfern

#pragma once
// ApplicationMain: the program's main loop. It makes the delegate, runs its launch callback,
// shows the key window on the desktop, hands it the file arguments (openURL), forwards keys and
// dropped files, and runs the main run loop until the window is closed. The result is the
// process exit code: 0 after a normal quit, 1 when the launch failed or no window can be shown.

#include <functional>
#include <memory>

#include "platform/ui/application_delegate.h"

namespace platform {

int ApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate);

}  // namespace platform

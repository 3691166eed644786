#include "platform/ui/application_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/quit_signals.h"
#include "platform/ui/window.h"

namespace platform {

int ApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);

  std::shared_ptr<ApplicationDelegate> delegate = makeDelegate ? makeDelegate() : nullptr;
  if (!delegate || !delegate->didFinishLaunchingWithOptions(Value::object())) return 1;
  Window* window = Window::keyWindow();
  if (!window) {
    std::fprintf(stderr, "the application made no key window\n");
    return 1;
  }

  auto observer = NotificationCenter::defaultCenter().addObserver(
      kApplicationDidBecomeActiveNotification, nullptr,
      [delegate](const Notification&) { delegate->applicationDidBecomeActive(); });

  // A quit signal ends the program as closing the window does (installed before the window, so
  // the display library keeps these handlers instead of its own).
  QuitSignals quitSignals([] {
    Application::shared().terminate();
    RunLoop::main().stop();
  });
  std::string title = Bundle::mainBundle().displayName();
  auto opened = DisplayWindow::open(*window, title.empty() ? "application" : title);
  int status = 0;
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.reason().c_str());
    status = 1;
  } else {
    auto& display = *opened;
    display->setKeyHandler([delegate](const KeyEvent& key) { delegate->keyPressed(key); });
    display->setDropHandler([delegate](const std::string& path) { delegate->openURL(path); });
    // Files are opened once the loop runs, as the phone delivers URLs after launch.
    DispatchQueue::main()->async([delegate, files] {
      for (const auto& file : files) {
        if (!delegate->openURL(file)) std::fprintf(stderr, "cannot open %s\n", file.c_str());
      }
    });
    RunLoop::main().run();
  }
  NotificationCenter::defaultCenter().removeObserver(observer);
  return status;
}

}  // namespace platform

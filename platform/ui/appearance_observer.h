#pragma once
// The one process-wide observer of view-controller appearances (analytics page tracking
// installs it). View controllers call it with their class name (ViewController::className())
// just before their own viewDidAppear / viewDidDisappear. It lives apart from the view classes
// so that a library can observe without linking the drawing code.
//
// Installing replaces the last observer; null removes it. Any thread may install; the observer
// is called on the main thread, outside any lock.

#include <functional>
#include <memory>
#include <string>

namespace platform {

using AppearanceObserver = std::function<void(const std::string& className, bool appeared, bool animated)>;

void setAppearanceObserver(AppearanceObserver observer);
// The installed observer, or null.
std::shared_ptr<const AppearanceObserver> appearanceObserver();

}  // namespace platform

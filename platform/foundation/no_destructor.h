#pragma once
// NoDestructor<T>: a value that is made once and never destroyed; the one way this tree holds
// process-lifetime state (singletons, registries, caches). A process does not stop all at once:
// exit handlers (the end of the running session), worker threads still finishing their work and
// late log lines run while the exit tears down ordinary statics, and must still find this state
// intact. The memory is the process's until it ends.
//
//   static platform::NoDestructor<std::string> name(computeName());
//   use(*name);
//
// A class whose constructor is private makes its instance from a function of its own, which may
// use that constructor:
//
//   Engine& Engine::shared() {
//     static platform::NoDestructor<Engine> engine([] { return Engine(); });
//     return *engine;
//   }
//
// Making the value is thread-safe as any function-local static is; what the value does with
// threads afterwards is its own contract.

#include <concepts>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T>
class NoDestructor {
 public:
  // T made from `make()` in place (no copy or move: T need not be movable).
  template <typename Make>
  requires std::same_as<std::invoke_result_t<Make>, T>
  explicit NoDestructor(Make&& make) { new (storage_) T(std::forward<Make>(make)()); }
  // T made from the arguments.
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform

#pragma once
// NoDestructor<T>: a value that is made once and never destroyed. Process-wide state is held this
// way because a process does not stop all at once: exit handlers (the end of the running
// session), worker threads still finishing their work and late log lines run while the exit
// tears down ordinary statics, and must still find this state intact.
//
//   static platform::NoDestructor<std::string> name(computeName());
//   use(*name);

#include <new>
#include <utility>

namespace platform {

template <typename T>
class NoDestructor {
 public:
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

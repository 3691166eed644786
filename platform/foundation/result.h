#pragma once
// Result<T>: what a platform call that can fail answers: its value, or the Error saying why not.
// Result<void> carries only the failure. Test it like a pointer (`if (auto file = ...)`), then
// read `value()` or `*result`; asking a failure for its value (or a value for its error) is a
// mistake that throws std::bad_variant_access.
//
// Every fallible call in platform/ answers this way. An object that records how its own work
// ended (an export session, a mail form) keeps that as `std::optional<Error>` instead, since it
// is state read later rather than a call's answer.

#include <string>
#include <utility>
#include <variant>

#include "platform/foundation/error.h"

namespace platform {

// A failure to return from a function answering Result<T>: `return Failure("no display");`.
inline Error Failure(std::string reason, int code = 0) { return Error{code, std::move(reason)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }
  // The reason in words, or the empty text when it holds a value.
  std::string reason() const { return ok() ? std::string() : error().localizedDescription; }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The failure; an empty Error when there was none.
  const Error& error() const { return error_; }
  std::string reason() const { return ok() ? std::string() : error_.localizedDescription; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace platform

// Error values and Result<T>: the one way fallible operations report failure inside the
// library. Nothing throws across a C or Python boundary; the boundaries turn an Error into a
// result code or a Python exception.
#pragma once

#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orl {

// A message plus an optional chain of context messages. The outermost message (the last
// context added, or the message itself when there is none) is what text() shows.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The outermost message: what callers and users see.
  const std::string& text() const { return context_.empty() ? message_ : context_.back(); }
  // The innermost (root) message.
  const std::string& root() const { return message_; }
  // Context messages from the innermost outwards.
  const std::vector<std::string>& context() const { return context_; }

  Error&& with_context(std::string outer) && {
    context_.push_back(std::move(outer));
    return std::move(*this);
  }

 private:
  std::string message_;
  std::vector<std::string> context_;
};

// Result<T>: a value or an Error. Result<void> carries success or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  Error& error() & { return error_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace orl

// Propagates the error of an expression that yields a Result; evaluates to nothing.
#define ORL_TRY(expr)                                          \
  do {                                                         \
    auto orl_try_result_ = (expr);                             \
    if (!orl_try_result_.ok()) return std::move(orl_try_result_).error(); \
  } while (0)

#define ORL_CONCAT_INNER_(a, b) a##b
#define ORL_CONCAT_(a, b) ORL_CONCAT_INNER_(a, b)

// Declares `lhs` from the value of a Result expression, or returns its error.
#define ORL_ASSIGN_OR_RETURN(lhs, expr) \
  ORL_ASSIGN_OR_RETURN_IMPL_(ORL_CONCAT_(orl_result_, __LINE__), lhs, expr)
#define ORL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()

#pragma once
// Errors as values: the text is the outermost message; causes travel along but are not part of it.
#include <expected>
#include <memory>
#include <string>

namespace quintell {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  const std::string& text() const { return message; }

  // "could not join the room: " + cause text, keeping the cause attached.
  static Error wrap(std::string context, Error cause) {
    auto inner = std::make_shared<const Error>(std::move(cause));
    return Error{std::move(context) + inner->message, inner};
  }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message), {}}); }

}  // namespace quintell

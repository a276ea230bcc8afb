#pragma once

#include <stdexcept>
#include <string>

namespace tavrin {

/// An error whose what() is a complete sentence meant for the user.
/// Log it, show it; never show a bare code instead.
class UserFacingError : public std::runtime_error {
public:
    explicit UserFacingError(const std::string& sentence)
        : std::runtime_error(sentence) {}
    const std::string sentence() const { return what(); }
};

} // namespace tavrin

#pragma once

#include <cstring>
#include <string>

namespace tavrin::helper {

/// The system's text for an errno value.
inline std::string errnoText(int error) {
    return std::strerror(error);
}

} // namespace tavrin::helper

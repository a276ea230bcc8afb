#pragma once

#include "platform/audio/AudioServer.h"

namespace tavrin::detail {

/// A property of the main element in the global scope.
constexpr platform::audio::PropertyAddress global(std::uint32_t selector) {
    return {selector, platform::audio::kScopeGlobal, platform::audio::kElementMain};
}

/// A property of the main element in the output scope.
constexpr platform::audio::PropertyAddress output(std::uint32_t selector) {
    return {selector, platform::audio::kScopeOutput, platform::audio::kElementMain};
}

} // namespace tavrin::detail

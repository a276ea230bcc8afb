#pragma once

#include "platform/audio/AudioServerConstants.h"

#include <cstdint>
#include <tuple>

namespace tavrin::platform::audio {

/// Where a property lives on an object: selector, scope and element. A plain value.
struct PropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = kScopeGlobal;
    std::uint32_t element = kElementMain;

    bool operator==(const PropertyAddress&) const = default;
    bool operator<(const PropertyAddress& other) const {
        return std::tie(selector, scope, element) <
               std::tie(other.selector, other.scope, other.element);
    }
    /// True when `other` names this address, allowing wildcards in `other`.
    bool matches(const PropertyAddress& other) const {
        return (other.selector == kSelectorWildcard || other.selector == selector) &&
               (other.scope == kScopeWildcard || other.scope == scope) &&
               (other.element == kElementWildcard || other.element == element);
    }
};

/// The address of a property in the global scope's main element.
constexpr PropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, kScopeGlobal, kElementMain};
}

} // namespace tavrin::platform::audio

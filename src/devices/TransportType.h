#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin {

/// How a device is connected, as pickers show it (a name and a symbol). The raw value
/// of each case is its name.
enum class TransportType {
    builtIn,
    bluetooth,
    airplay,
    usb,
    hdmi,
    displayPort,
    thunderbolt,
    aggregate,
    multiOutput,
    virtual_, ///< raw value "virtual" (the bare word is a C++ keyword)
    other,
};

inline constexpr std::array<TransportType, 11> allTransportTypes = {
    TransportType::builtIn,     TransportType::bluetooth, TransportType::airplay,
    TransportType::usb,         TransportType::hdmi,      TransportType::displayPort,
    TransportType::thunderbolt, TransportType::aggregate, TransportType::multiOutput,
    TransportType::virtual_,    TransportType::other};

/// Maps a 'tran' code; 'grup' is multiOutput when stacked, else aggregate; any code
/// not known (0 included) is other.
TransportType transportType(std::uint32_t transportCode, bool isStacked);
/// The case whose raw value equals `rawValue` exactly (case-sensitive).
std::optional<TransportType> transportTypeFromRawValue(std::string_view rawValue);
std::string_view rawValue(TransportType type);
/// Localized; the English text is the translation key.
QString displayName(TransportType type);
std::string_view symbolName(TransportType type);

} // namespace tavrin

/*
 * Classifies a device's transport code and gives each class its raw name, translated label and
 * symbol name. The last three come from one table indexed by the enumeration value, so the table
 * and the enumeration must change together. Raw names can be turned back into types by searching
 * the same table.
 */
#include "devices/TransportType.h"

#include "platform/audio/AudioServerConstants.h"

#include <QCoreApplication>

namespace tavrin {

namespace audio = platform::audio;

namespace {

// `display` holds the untranslated English text as a C string, the form the translation call
// takes; QT_TRANSLATE_NOOP just marks it for extraction.
struct Row {
    std::string_view raw;
    const char* display;
    std::string_view symbol;
};

// In the order of the enumeration.
constexpr std::array<Row, allTransportTypes.size()> rows = {{
    {"builtIn", QT_TRANSLATE_NOOP("TransportType", "Built-in"), "laptopcomputer"},
    {"bluetooth", QT_TRANSLATE_NOOP("TransportType", "Bluetooth"), "wave.3.right.circle"},
    {"airplay", QT_TRANSLATE_NOOP("TransportType", "AirPlay"), "airplayaudio"},
    {"usb", QT_TRANSLATE_NOOP("TransportType", "USB"), "cable.connector"},
    {"hdmi", QT_TRANSLATE_NOOP("TransportType", "HDMI"), "tv"},
    {"displayPort", QT_TRANSLATE_NOOP("TransportType", "DisplayPort"), "display"},
    {"thunderbolt", QT_TRANSLATE_NOOP("TransportType", "Thunderbolt"), "bolt.horizontal"},
    {"aggregate", QT_TRANSLATE_NOOP("TransportType", "Aggregate"), "rectangle.3.group"},
    {"multiOutput", QT_TRANSLATE_NOOP("TransportType", "Multi-Output"), "square.stack.3d.up"},
    {"virtual", QT_TRANSLATE_NOOP("TransportType", "Virtual"), "waveform.circle"},
    {"other", QT_TRANSLATE_NOOP("TransportType", "Audio Device"), "hifispeaker"},
}};

// There is no bounds check: enumeration values must run from 0 without gaps, in table order. Too
// many rows fail to compile, but a missing one leaves an empty last row, and a swapped pair gives
// wrong names, both without an error.
const Row& row(TransportType type) {
    return rows[static_cast<std::size_t>(type)];
}

} // namespace

// `isStacked` matters for aggregates alone: stacked gives multiOutput, otherwise aggregate. A code
// not listed becomes `other`, shown as "Audio Device".
TransportType transportType(std::uint32_t transportCode, bool isStacked) {
    switch (transportCode) {
    case audio::kTransportBuiltIn:
        return TransportType::builtIn;
    case audio::kTransportBluetooth:
    case audio::kTransportBluetoothLE:
        return TransportType::bluetooth;
    case audio::kTransportAirPlay:
        return TransportType::airplay;
    case audio::kTransportUSB:
        return TransportType::usb;
    case audio::kTransportHDMI:
        return TransportType::hdmi;
    case audio::kTransportDisplayPort:
        return TransportType::displayPort;
    case audio::kTransportThunderbolt:
        return TransportType::thunderbolt;
    case audio::kTransportAggregate:
        return isStacked ? TransportType::multiOutput : TransportType::aggregate;
    case audio::kTransportVirtual:
        return TransportType::virtual_;
    default:
        return TransportType::other;
    }
}

// The match is exact and case-sensitive: "usb" is found, "USB" gives nothing. "virtual" maps to
// virtual_, whose underscore avoids the C++ keyword.
std::optional<TransportType> transportTypeFromRawValue(std::string_view raw) {
    for (const auto type : allTransportTypes)
        if (row(type).raw == raw)
            return type;
    return std::nullopt;
}

std::string_view rawValue(TransportType type) {
    return row(type).raw;
}

// The context string must equal the one in the table's QT_TRANSLATE_NOOP marks, or the lookup
// misses and the English text is returned. Translating on each call follows the translators
// installed at that time.
QString displayName(TransportType type) {
    return QCoreApplication::translate("TransportType", row(type).display);
}

std::string_view symbolName(TransportType type) {
    return row(type).symbol;
}

} // namespace tavrin

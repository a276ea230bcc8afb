/*
 * Supplies the translated titles for the per-channel equalizer's choices and converts its state to
 * and from a JSON object. Encoding and decoding meet only through identical key strings, so a key
 * renamed on one side alone is no longer read back. No step here clamps a value; the two curves
 * are handed on to their own JSON coding.
 */
#include "state/SeparateLREQState.h"

#include "state/SeparateLREQStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>

namespace tavrin {

QString separateLRChannelTitle(SeparateLRChannel channel) {
    return channel == SeparateLRChannel::left
               ? QCoreApplication::translate("SeparateLRChannel", "Left")
               : QCoreApplication::translate("SeparateLRChannel", "Right");
}

QString separateLRImportTargetTitle(SeparateLRImportTarget target) {
    switch (target) {
    case SeparateLRImportTarget::left:
        return QCoreApplication::translate("SeparateLRImportTarget", "Left");
    case SeparateLRImportTarget::right:
        return QCoreApplication::translate("SeparateLRImportTarget", "Right");
    case SeparateLRImportTarget::both:
        return QCoreApplication::translate("SeparateLRImportTarget", "Both");
    }
    // Reached only by a value outside the three enumerators, which gives a null string.
    return {};
}

namespace json {

Json JsonValue<SeparateLREQState>::encode(const SeparateLREQState& value,
                                          const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("isLinked", value.isLinked);
    w.write("left", value.left);
    w.write("right", value.right);
    return w.take();
}

std::optional<SeparateLREQState>
JsonValue<SeparateLREQState>::decode(const Json& json, const CodingOptions& options) {
    // The plain record decoder is used because this state has no normalized(). The lambda does not
    // make the curves equal when isLinked is true, so left and right may differ after reading.
    return decodeRecord<SeparateLREQState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.read("isLinked", v.isLinked);
        r.read("left", v.left);
        r.read("right", v.right);
    });
}

} // namespace json
} // namespace tavrin

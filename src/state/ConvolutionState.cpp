/*
 * Looks up the active convolution profile and codes both the profile and the whole section as
 * JSON. The active profile is held as an id, not an index, so reordering the library does not
 * change the choice. Decoding accepts two layouts and turns the older one into a library of one
 * active profile.
 */
#include "state/ConvolutionState.h"

#include "engine/dsp/Clamp.h"
#include "state/ConvolutionStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {
// Returns a copy, so edits to it do not reach the library. The result is empty both when no id is
// set and when the id matches no profile.
std::optional<ConvolutionProfile> ConvolutionState::activeProfile() const {
    if (!activeProfileID)
        return std::nullopt;
    for (const auto& profile : profiles)
        if (profile.id == *activeProfileID)
            return profile;
    return std::nullopt;
}

namespace json {

Json JsonValue<ConvolutionProfile>::encode(const ConvolutionProfile& value,
                                           const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("displayName", value.displayName);
    w.write("fileName", value.fileName);
    w.write("gainDB", value.gainDB);
    w.write("normalize", value.normalize);
    return w.take();
}

std::optional<ConvolutionProfile>
JsonValue<ConvolutionProfile>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<ConvolutionProfile>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("id", v.id);
        r.readName("displayName", v.displayName);
        r.read("fileName", v.fileName);
        r.read("gainDB", v.gainDB);
        r.read("normalize", v.normalize);
        // Runs after the read so that the stored gain is what gets limited: -40 becomes -24, and
        // NaN becomes 0.
        v.gainDB =
            clampOr(v.gainDB, ConvolutionProfile::minGainDB, ConvolutionProfile::maxGainDB, 0.0);
    });
}

Json JsonValue<ConvolutionState>::encode(const ConvolutionState& value,
                                         const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("profiles", value.profiles);
    w.write("activeProfileID", value.activeProfileID);
    return w.take();
}

std::optional<ConvolutionState> JsonValue<ConvolutionState>::decode(const Json& json,
                                                                    const CodingOptions& options) {
    return decodeRecord<ConvolutionState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.read("profiles", v.profiles);
        // A filled library takes precedence, and the older keys are then ignored. The id is not
        // checked against the list here; activeProfile() copes with an id that matches nothing.
        if (!v.profiles.empty()) {
            r.read("activeProfileID", v.activeProfileID);
            return;
        }
        QString legacyFile;
        // With neither layout present, the library stays empty and any stored activeProfileID goes
        // unread.
        if (!r.read("irFileName", legacyFile))
            return;
        ConvolutionProfile profile;
        profile.fileName = legacyFile;
        // Set before readName so that the file name serves as the name when "irDisplayName" gives
        // none.
        profile.displayName = boundedName(legacyFile);
        r.readName("irDisplayName", profile.displayName);
        // The id is freshly generated with the profile, so decoding the same old data twice gives
        // states that compare unequal. It is copied here, before the profile is moved into the
        // list.
        v.activeProfileID = profile.id;
        v.profiles.push_back(std::move(profile));
    });
}

} // namespace json
} // namespace tavrin

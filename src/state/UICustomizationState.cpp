/*
 * Derives new customisation records from old ones and converts them to and from JSON. The stored
 * order is passed through orderedModules before it is used, so display, moves and normalisation
 * count positions in the same list. A move by visible positions is translated to full-list
 * positions and finished by movingModules. The JSON half copies the fields as they stand and
 * leaves the theme to its own converter.
 */
#include "state/UICustomizationState.h"

#include "state/ListMove.h"
#include "state/UICustomizationStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {
namespace {

// Turns sections back into the raw ids that moduleOrder stores, keeping their order.
std::vector<QString> idsOf(const std::vector<AppSection>& sections) {
    std::vector<QString> result;
    result.reserve(sections.size());
    for (const auto section : sections)
        result.push_back(appSectionID(section));
    return result;
}

} // namespace

std::vector<AppSection> visibleModules(const UICustomizationState& state) {
    std::vector<AppSection> result;
    // Hidden ids are only looked up, so a stored id that matches no section has no effect here.
    for (const auto section : orderedModules(state.moduleOrder))
        if (state.hiddenModuleIDs.count(appSectionID(section)) == 0)
            result.push_back(section);
    return result;
}

UICustomizationState UICustomizationState::normalized() const {
    UICustomizationState result = *this;
    result.moduleOrder = idsOf(orderedModules(moduleOrder));
    // Tested on the completed list rather than the stored one, so this must follow the line above.
    if (isLegacyDefaultOrder(result.moduleOrder))
        result.moduleOrder = defaultModuleOrderIDs();
    // Drops ids that name no known section as well as those of fixed sections, which cannot be
    // hidden.
    std::erase_if(result.hiddenModuleIDs, [](const QString& id) {
        const auto section = appSectionFromRawValue(id);
        return !section || !isCustomizableModule(*section);
    });
    // Set whatever version was stored, since the fields above now have the current form.
    result.schemaVersion = currentSchemaVersion;
    return result;
}

UICustomizationState UICustomizationState::settingModule(AppSection section, bool hidden) const {
    if (!isCustomizableModule(section))
        return *this;
    UICustomizationState result = *this;
    if (hidden)
        result.hiddenModuleIDs.insert(appSectionID(section));
    else
        result.hiddenModuleIDs.erase(appSectionID(section));
    return result;
}

// Out-of-range offsets are dropped. If none remain, the record comes back with its stored order
// untouched; otherwise the whole normalised list replaces that order, even if it was incomplete.
UICustomizationState UICustomizationState::movingModules(const std::set<int>& fromOffsets,
                                                         int toOffset) const {
    const auto modules = orderedModules(moduleOrder);
    std::set<int> kept;
    for (const int offset : fromOffsets)
        if (offset >= 0 && offset < static_cast<int>(modules.size()))
            kept.insert(offset);
    if (kept.empty())
        return *this;
    UICustomizationState result = *this;
    result.moduleOrder = idsOf(movingElements(modules, kept, toOffset));
    return result;
}

UICustomizationState UICustomizationState::movingVisibleModules(const std::set<int>& fromOffsets,
                                                                int toOffset) const {
    const auto modules = orderedModules(moduleOrder);
    // Full-list index of each visible module. With five modules and the second hidden this is 0,
    // 2, 3, 4, so visible offset 1 maps to full offset 2.
    std::vector<int> visible;
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (hiddenModuleIDs.count(appSectionID(modules[i])) == 0)
            visible.push_back(static_cast<int>(i));
    std::set<int> mapped;
    for (const int offset : fromOffsets)
        if (offset >= 0 && offset < static_cast<int>(visible.size()))
            mapped.insert(visible[static_cast<std::size_t>(offset)]);
    if (mapped.empty())
        return *this;
    // The target is translated too. With the indexes 0, 2, 3, 4, a toOffset of 2 becomes 3, and a
    // negative one becomes 0, the first visible module. At or past the end it is one after the
    // last visible module, so hidden modules that trail the list stay behind it: visible 0 and 2
    // out of four give 3, not 4.
    int destination = 0;
    if (toOffset < static_cast<int>(visible.size()))
        destination = visible[static_cast<std::size_t>(std::max(toOffset, 0))];
    else
        destination = visible.empty() ? static_cast<int>(modules.size()) : visible.back() + 1;
    return movingModules(mapped, destination);
}

namespace json {

Json JsonValue<UICustomizationState>::encode(const UICustomizationState& value,
                                             const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("hiddenModuleIDs", value.hiddenModuleIDs);
    w.write("moduleOrder", value.moduleOrder);
    w.write("theme", value.theme);
    return w.take();
}

std::optional<UICustomizationState>
JsonValue<UICustomizationState>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<UICustomizationState>(json, options,
                                              [](const JsonObjectReader& r, auto& v) {
                                                  // Missing or unusual stored orders and ids are left
                                                  // for normalized() to settle.
                                                  r.readSchemaVersion(v.schemaVersion);
                                                  r.read("hiddenModuleIDs", v.hiddenModuleIDs);
                                                  r.read("moduleOrder", v.moduleOrder);
                                                  r.read("theme", v.theme);
                                              });
}

} // namespace json
} // namespace tavrin

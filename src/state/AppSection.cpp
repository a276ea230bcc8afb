/*
 * Describes the pages of the main window and works out the order in which the movable ones appear.
 * A single constant table holds the id, title, symbol and group of each section, and the lookup
 * functions read it through info(). On top of that, orderedModules() turns a stored list of ids
 * into a complete list of modules, and isLegacyDefaultOrder() tells whether a stored list is just
 * an earlier default. Ids are plain stored strings, so the text in the table has to stay stable
 * for existing lists to be recognized.
 */
#include "state/AppSection.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace tavrin {
namespace {

// The title and group are untranslated source texts; translation happens at each call, so a
// language change takes effect without touching the table.
struct SectionInfo {
    std::string_view raw;
    const char* title;
    std::string_view systemImage;
    const char* group; ///< nullptr for the fixed sections
};

// Rows are indexed by the numeric value of AppSection and must follow its declaration order;
// swapping two rows would exchange their ids, titles and symbols without a compile error. A
// section added to the enum needs its row at the same position. QT_TRANSLATE_NOOP only marks the
// text for extraction, and its context has to match the one passed to translate() below.
constexpr std::array<SectionInfo, 17> kSections = {{
    {"devices", QT_TRANSLATE_NOOP("AppSection", "Output Device"), "hifispeaker.2",
     QT_TRANSLATE_NOOP("AppSection", "Output")},
    {"sources", QT_TRANSLATE_NOOP("AppSection", "Sources"), "mic",
     QT_TRANSLATE_NOOP("AppSection", "Input")},
    {"equalizer", QT_TRANSLATE_NOOP("AppSection", "Equalizer"), "slider.vertical.3",
     QT_TRANSLATE_NOOP("AppSection", "Tone")},
    {"separateLR", QT_TRANSLATE_NOOP("AppSection", "Per-Channel EQ"), "ear.badge.waveform",
     QT_TRANSLATE_NOOP("AppSection", "Tone")},
    {"spatial", QT_TRANSLATE_NOOP("AppSection", "Spatial"), "rotate.3d",
     QT_TRANSLATE_NOOP("AppSection", "Effects")},
    {"convolution", QT_TRANSLATE_NOOP("AppSection", "Sound Correction"), "waveform.path",
     QT_TRANSLATE_NOOP("AppSection", "Effects")},
    {"headphones", QT_TRANSLATE_NOOP("AppSection", "Headphones"), "headphones",
     QT_TRANSLATE_NOOP("AppSection", "Tone")},
    {"effects", QT_TRANSLATE_NOOP("AppSection", "Plugins"), "puzzlepiece.extension",
     QT_TRANSLATE_NOOP("AppSection", "Effects")},
    {"mixer", QT_TRANSLATE_NOOP("AppSection", "App Mixer"), "slider.horizontal.below.rectangle",
     QT_TRANSLATE_NOOP("AppSection", "Effects")},
    {"routing", QT_TRANSLATE_NOOP("AppSection", "Routing"), "arrow.triangle.branch",
     QT_TRANSLATE_NOOP("AppSection", "Effects")},
    {"recording", QT_TRANSLATE_NOOP("AppSection", "Recording"), "record.circle",
     QT_TRANSLATE_NOOP("AppSection", "Capture")},
    {"analysis", QT_TRANSLATE_NOOP("AppSection", "Analysis"), "waveform.badge.magnifyingglass",
     QT_TRANSLATE_NOOP("AppSection", "Capture")},
    {"measurement", QT_TRANSLATE_NOOP("AppSection", "Room Measurement"), "ruler",
     QT_TRANSLATE_NOOP("AppSection", "Tone")},
    {"presets", QT_TRANSLATE_NOOP("AppSection", "Presets"), "square.stack.3d.up",
     QT_TRANSLATE_NOOP("AppSection", "Presets")},
    {"superPresets", QT_TRANSLATE_NOOP("AppSection", "Auto Switch"), "arrow.triangle.2.circlepath",
     QT_TRANSLATE_NOOP("AppSection", "Presets")},
    {"customization", QT_TRANSLATE_NOOP("AppSection", "Customize"), "paintbrush", nullptr},
    {"settings", QT_TRANSLATE_NOOP("AppSection", "Settings"), "gearshape", nullptr},
}};

const SectionInfo& info(AppSection section) {
    return kSections[static_cast<std::size_t>(section)];
}

std::vector<QString> ids(std::initializer_list<const char*> raws) {
    std::vector<QString> result;
    for (const char* raw : raws)
        result.push_back(QString::fromLatin1(raw));
    return result;
}

} // namespace

std::string_view appSectionRawValue(AppSection section) noexcept {
    return info(section).raw;
}

// Searches through allAppSections rather than the table, so a section missing from that array
// would still have a raw value but could not be found from it.
std::optional<AppSection> appSectionFromRawValue(std::string_view raw) noexcept {
    for (const auto section : allAppSections)
        if (info(section).raw == raw)
            return section;
    return std::nullopt;
}

std::optional<AppSection> appSectionFromRawValue(const QString& raw) {
    return appSectionFromRawValue(std::string_view(raw.toStdString()));
}

QString appSectionID(AppSection section) {
    const auto raw = appSectionRawValue(section);
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString appSectionTitle(AppSection section) {
    return QCoreApplication::translate("AppSection", info(section).title);
}

std::string_view appSectionSystemImage(AppSection section) noexcept {
    return info(section).systemImage;
}

std::optional<QString> appSectionGroupTitle(AppSection section) {
    // Checked before translating, so the null group of the fixed sections does not reach
    // translate().
    if (!info(section).group)
        return std::nullopt;
    return QCoreApplication::translate("AppSection", info(section).group);
}

bool isCustomizableModule(AppSection section) noexcept {
    // Works by exclusion: a new section counts as a movable module unless it is named here. It
    // then also needs a place in defaultModuleOrder, or orderedModules() would leave it out
    // whenever the stored list lacks it.
    return section != AppSection::customization && section != AppSection::settings;
}

const std::vector<QString>& defaultModuleOrderIDs() {
    // Derived once from defaultModuleOrder, so the enum array stays the only place where the order
    // is kept.
    static const std::vector<QString> instance = [] {
        std::vector<QString> result;
        for (const auto section : defaultModuleOrder)
            result.push_back(appSectionID(section));
        return result;
    }();
    return instance;
}

const std::vector<std::vector<QString>>& legacyDefaultModuleOrders() {
    // These lists are matched element by element against stored orders, so an entry must not be
    // edited when the current default changes. A default that gets replaced is recognized later
    // only if it is added here.
    static const std::vector<std::vector<QString>> instance = {
        ids({"devices", "equalizer", "separateLR", "spatial", "headphones", "effects", "mixer",
             "presets", "superPresets"}),
        ids({"devices", "equalizer", "separateLR", "headphones", "spatial", "effects", "mixer",
             "presets", "superPresets"}),
        ids({"devices", "equalizer", "separateLR", "headphones", "spatial", "effects", "mixer",
             "routing", "presets", "superPresets"}),
        ids({"devices", "equalizer", "separateLR", "headphones", "spatial", "convolution",
             "effects", "mixer", "routing", "presets", "superPresets"}),
        ids({"devices", "sources", "equalizer", "separateLR", "headphones", "spatial",
             "convolution", "effects", "mixer", "routing", "presets", "superPresets"}),
        ids({"devices", "sources", "equalizer", "separateLR", "headphones", "spatial",
             "convolution", "effects", "mixer", "routing", "recording", "presets", "superPresets"}),
        ids({"devices", "sources", "equalizer", "separateLR", "headphones", "spatial",
             "convolution", "effects", "mixer", "routing", "recording", "analysis", "presets",
             "superPresets"}),
    };
    return instance;
}

std::vector<AppSection> orderedModules(const std::vector<QString>& storedOrder) {
    std::vector<AppSection> result;
    std::set<AppSection> taken;
    for (const auto& id : storedOrder) {
        const auto section = appSectionFromRawValue(id);
        // The order of the tests matters: the optional is read only once it is known to hold a
        // value, and insert() runs last so that taken holds exactly the modules placed in the
        // result. For "mixer", "settings", "mixer" the first id is kept, the second is fixed and
        // the third is a repeat; the other fourteen modules then follow from devices on.
        if (!section || !isCustomizableModule(*section) || !taken.insert(*section).second)
            continue;
        result.push_back(*section);
    }
    // Needs no update of taken, because defaultModuleOrder names each module once.
    for (const auto section : defaultModuleOrder)
        if (taken.count(section) == 0)
            result.push_back(section);
    return result;
}

// For each earlier default, splits the stored list into a prefix that must match it in order and a
// rest that must be the modules it lacks. The newest list here has 13 ids and lacks only
// "measurement": that list plus "measurement" gives true, while the list alone gives false. The
// current default order also gives false, since "measurement" comes sixth there instead of last.
bool isLegacyDefaultOrder(const std::vector<QString>& storedOrder) {
    const auto isModuleID = [](const QString& id) {
        const auto section = appSectionFromRawValue(id);
        return section && isCustomizableModule(*section);
    };
    for (const auto& legacy : legacyDefaultModuleOrders()) {
        std::vector<QString> kept;
        // Drops ids that no longer name a movable module, so removing a section would not stop an
        // old list from matching. All ids listed now pass.
        std::copy_if(legacy.begin(), legacy.end(), std::back_inserter(kept), isModuleID);
        const std::size_t n = kept.size();
        // The length test comes first because std::equal is given no end for the stored list and
        // would read past it when the list is shorter than the prefix.
        if (storedOrder.size() < n || !std::equal(kept.begin(), kept.end(), storedOrder.begin()))
            continue;
        // A set makes the order of the added modules irrelevant, but it also merges repeats, which
        // is why the sizes are compared as well below.
        const std::set<QString> rest(storedOrder.begin() + static_cast<std::ptrdiff_t>(n),
                                     storedOrder.end());
        std::set<QString> added;
        for (const auto& id : defaultModuleOrderIDs())
            if (std::find(kept.begin(), kept.end(), id) == kept.end())
                added.insert(id);
        // Catches repeated ids: 13 matching ids followed by "measurement" twice gives equal sets,
        // but 13 + 1 is not 15.
        if (rest == added && n + added.size() == storedOrder.size())
            return true;
    }
    return false;
}

} // namespace tavrin

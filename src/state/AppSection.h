#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin {

/// Every page of the main window. Fifteen are modules the user may reorder and hide;
/// `customization` and `settings` are fixed. The raw value is the case name. Pure
/// functions; any thread (localized texts on the main thread).
enum class AppSection {
    devices,
    sources,
    equalizer,
    separateLR,
    spatial,
    convolution,
    headphones,
    effects,
    mixer,
    routing,
    recording,
    analysis,
    measurement,
    presets,
    superPresets,
    customization,
    settings
};

inline constexpr std::array<AppSection, 17> allAppSections = {
    AppSection::devices,       AppSection::sources,   AppSection::equalizer,
    AppSection::separateLR,    AppSection::spatial,   AppSection::convolution,
    AppSection::headphones,    AppSection::effects,   AppSection::mixer,
    AppSection::routing,       AppSection::recording, AppSection::analysis,
    AppSection::measurement,   AppSection::presets,   AppSection::superPresets,
    AppSection::customization, AppSection::settings};

/// The modules in the order a new user sees.
inline constexpr std::array<AppSection, 15> defaultModuleOrder = {
    AppSection::devices,    AppSection::sources,     AppSection::equalizer,
    AppSection::separateLR, AppSection::headphones,  AppSection::measurement,
    AppSection::spatial,    AppSection::convolution, AppSection::effects,
    AppSection::mixer,      AppSection::routing,     AppSection::recording,
    AppSection::analysis,   AppSection::presets,     AppSection::superPresets};

/// Always shown below the modules; never hidden or moved.
inline constexpr std::array<AppSection, 2> fixedSections = {AppSection::customization,
                                                            AppSection::settings};

std::string_view appSectionRawValue(AppSection section) noexcept;
/// Exact, case-sensitive.
std::optional<AppSection> appSectionFromRawValue(std::string_view raw) noexcept;
std::optional<AppSection> appSectionFromRawValue(const QString& raw);
QString appSectionID(AppSection section);
/// The localized sidebar label. [main thread]
QString appSectionTitle(AppSection section);
/// The symbol name (never localized).
std::string_view appSectionSystemImage(AppSection section) noexcept;
/// The localized group title; none for the fixed sections. [main thread]
std::optional<QString> appSectionGroupTitle(AppSection section);
bool isCustomizableModule(AppSection section) noexcept;

/// defaultModuleOrder as raw values.
const std::vector<QString>& defaultModuleOrderIDs();
/// The default orders of earlier versions, as raw values.
const std::vector<std::vector<QString>>& legacyDefaultModuleOrders();

/// All fifteen modules in display order: the stored modules first (unknown ids, fixed
/// sections and repeats skipped), then the missing ones in default order.
std::vector<AppSection> orderedModules(const std::vector<QString>& storedOrder);
/// Whether a stored order is an earlier default order followed by exactly the modules
/// added since (in any order).
bool isLegacyDefaultOrder(const std::vector<QString>& storedOrder);

} // namespace tavrin

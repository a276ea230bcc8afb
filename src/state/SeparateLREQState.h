#pragma once

#include "state/ExpertEQParams.h"

#include <QString>
#include <array>

namespace tavrin {

/// The per-channel equalizer: one parametric curve per channel, optionally linked so
/// that every edit applies to both. A plain value; any thread (titles on the main thread).
struct SeparateLREQState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    bool isLinked = true;
    ExpertEQParams left = ExpertEQParams::flat();
    ExpertEQParams right = ExpertEQParams::flat();

    bool operator==(const SeparateLREQState&) const = default;
};

/// The channel that a per-channel edit or the page's focus refers to.
enum class SeparateLRChannel { left, right };
inline constexpr std::array<SeparateLRChannel, 2> allSeparateLRChannels = {
    SeparateLRChannel::left, SeparateLRChannel::right};
/// "Left" or "Right", localized. [main thread]
QString separateLRChannelTitle(SeparateLRChannel channel);

/// The channels that receive a filter text imported into the per-channel equalizer.
/// Never written to a file.
enum class SeparateLRImportTarget { left, right, both };
inline constexpr std::array<SeparateLRImportTarget, 3> allSeparateLRImportTargets = {
    SeparateLRImportTarget::left, SeparateLRImportTarget::right, SeparateLRImportTarget::both};
/// "Left", "Right" or "Both", localized. [main thread]
QString separateLRImportTargetTitle(SeparateLRImportTarget target);

} // namespace tavrin

#pragma once

#include "platform/media/OutputFile.h"

#include <filesystem>
#include <string>
#include <string_view>

/// Naming recordings in a folder: names that come from outside made safe, and a free
/// name that never overwrites an existing file.
///
/// Threading: any thread but a real-time one (file-system queries).
namespace tavrin::recording_names {

/// Longest file name, in bytes, that Linux file systems accept.
inline constexpr std::size_t kMaxNameBytes = 255;
/// Numbered names tried after the plain one: " 2" … " 99".
inline constexpr int kMaxNumberedName = 99;

/// `name` as one file name: NUL and other control characters removed, "/" replaced by
/// "-", and cut (on a character boundary, keeping a short extension) to kMaxNameBytes.
/// Nothing usable left ("", ".", "..") gives "Recording".
std::string sanitizedFileName(std::string_view name);

/// A path in `folder` named `baseName` + "." + `extension` that no file has: the plain
/// name, then the name with " 2" … " 99" before the extension, then with a random
/// unique suffix. `baseName` is sanitized and shortened so every candidate fits
/// kMaxNameBytes.
std::filesystem::path freeRecordingPath(const std::filesystem::path& folder,
                                        std::string_view baseName, std::string_view extension);

/// Commits `file` under `target`'s name, or, when another file took that name in the
/// meantime, under the next free one; returns the name it got. Throws what the commit
/// throws.
std::filesystem::path commitWithoutOverwrite(platform::media::OutputFile& file,
                                             const std::filesystem::path& target);

} // namespace tavrin::recording_names

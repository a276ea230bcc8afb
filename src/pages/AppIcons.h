#pragma once

#include <QString>
#include <string>

namespace tavrin::pages {

/// The image of an application's icon for an Image's source, from the icon name the
/// application gave (as "audio-player"): an icon name is a name in the icon theme, never
/// a path, so a name holding a '/' (or '\\', or starting with '.') shows nothing. The
/// name is looked up in the hicolor theme and in the pixmaps folder of the XDG data
/// folders (scalable first, then the larger sizes); empty when no file has it, and the
/// row shows its generic symbol. Answers are kept for the program's life. [main thread]
QString appIconSource(const std::string& iconName);

} // namespace tavrin::pages

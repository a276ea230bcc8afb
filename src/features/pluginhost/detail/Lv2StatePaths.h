#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

namespace tavrin::detail {

/// Whether a file a plug-in's saved state names may be handed to the plug-in. A state
/// comes from presets and state.json, which anyone can write: a path in it that names a
/// FIFO would hold the plug-in (and the one thread that hosts plug-ins) forever, a device
/// such as /dev/zero feeds it without end, and a file elsewhere on the machine is none of
/// the state's business. So a path is taken only when, every link followed, it names a
/// plain file (or a folder, which plug-ins keep samples in) inside one of `folders`, or
/// nothing yet in a folder inside them (a file the plug-in makes again). A relative path
/// is read against `base`, the plug-in's own folder, as the state's map-path feature
/// reads it.
///
/// Returns why it is refused, naming the path (a clause for logs); none when it is
/// taken. A folder of `folders` that is "/" or does not exist allows nothing. Any
/// thread.
std::optional<QString> unsafeStatePath(std::string_view path, const QString& base,
                                       const QStringList& folders);

/// `path` made absolute as the map-path feature makes it: a relative one inside `base`.
QString absoluteStatePath(std::string_view path, const QString& base);

} // namespace tavrin::detail

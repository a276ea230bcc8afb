#pragma once

#include <QString>
#include <QStringList>
#include <functional>

/// Showing a file to the user in their file manager, selected.
///
/// The desktop's way is org.freedesktop.FileManager1.ShowItems on the session bus
/// (file managers that implement it open the folder with the file selected); without
/// such a service the folder holding the file is opened with xdg-open.
///
/// Threading: [main thread].
namespace tavrin::platform::workspace {

/// The session-bus call: `uris` (file:// addresses) and an empty startup id. Returns
/// whether the call was answered without error.
using ShowItemsCall = std::function<bool(const QStringList& uris)>;
/// Starts a program with arguments (never through a shell); whether it started.
using FolderOpener = std::function<bool(const QString& program, const QStringList& arguments)>;

/// The session bus's FileManager1, with a short time-out.
ShowItemsCall sessionBusShowItems();
/// QProcess::startDetached.
FolderOpener detachedProcessOpener();

/// Reveals `path`: ShowItems with its file:// address, else xdg-open on its folder.
/// Returns whether either started. A relative or empty path reveals nothing.
bool revealInFileManager(const QString& path,
                         const ShowItemsCall& showItems = sessionBusShowItems(),
                         const FolderOpener& open = detachedProcessOpener());

} // namespace tavrin::platform::workspace

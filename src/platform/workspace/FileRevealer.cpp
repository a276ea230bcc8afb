/*
 * Reveals a file by trying two callables in turn: a blocking session-bus call first, then a
 * program started on the parent folder. Either one may be empty, which skips that step.
 */
#include "platform/workspace/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace tavrin::platform::workspace {

namespace {
constexpr int kShowItemsTimeoutMs = 2000;
}

ShowItemsCall sessionBusShowItems() {
    return [](const QStringList& uris) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        // Blocks the calling thread until the answer or the time-out. An error reply or a time-out
        // isn't a ReplyMessage, so it gives false and the caller falls back.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage;
    };
}

FolderOpener detachedProcessOpener() {
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

bool revealInFileManager(const QString& path, const ShowItemsCall& showItems,
                         const FolderOpener& open) {
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString clean = QDir::cleanPath(path);
    if (showItems && showItems({QUrl::fromLocalFile(clean).toString(QUrl::FullyEncoded)}))
        return true;
    if (!open)
        return false;
    // The folder as an address, so a name starting with "-" is never read as an option.
    const QString folder = QFileInfo(clean).absolutePath();
    return open(QStringLiteral("xdg-open"),
                {QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
}

} // namespace tavrin::platform::workspace

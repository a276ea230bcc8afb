/*
 * Turns an icon name given by an application into a file URL, or an empty string. The name is
 * checked first, then looked for in a cache, and only an unknown name reaches the disk. The cache
 * is a plain static without a lock, which is why calls belong on one thread.
 */
#include "pages/AppIcons.h"

#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace tavrin::pages {

namespace {

// Refusing separators and a leading dot keeps the name a single file name inside the searched
// folders, so ".." cannot climb out. Spaces, control characters and invisible format characters
// are refused too.
bool isIconName(const QString& name) {
    if (name.isEmpty() || name.size() > 128 || name.startsWith(QLatin1Char('.')))
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() != 0x7F && c != QLatin1Char('/') &&
               c != QLatin1Char('\\') && c.category() != QChar::Other_Format;
    });
}

QString lookUp(const QString& name) {
    static const char* const kFolders[] = {
        "icons/hicolor/scalable/apps", "icons/hicolor/256x256/apps",
        "icons/hicolor/128x128/apps",  "icons/hicolor/96x96/apps",
        "icons/hicolor/64x64/apps",    "icons/hicolor/48x48/apps",
        "icons/hicolor/32x32/apps",    "pixmaps",
    };
    const QStringList roots =
        QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // Folders are the outer loop, so a scalable icon in the last root still wins over a 256x256
    // one in the first.
    for (const char* folder : kFolders) {
        for (const QString& root : roots) {
            for (const char* extension : {".svg", ".png"}) {
                const QFileInfo file(root + QLatin1Char('/') + QLatin1String(folder) +
                                     QLatin1Char('/') + name + QLatin1String(extension));
                if (file.isFile())
                    return QUrl::fromLocalFile(file.filePath()).toString();
            }
        }
    }
    return {};
}

} // namespace

QString appIconSource(const std::string& iconName) {
    const QString name = QString::fromStdString(iconName);
    if (!isIconName(name))
        return {};
    // Rows are built again on every change of the mixer: the folders are asked once a name.
    static QHash<QString, QString> known;
    if (const auto it = known.constFind(name); it != known.constEnd())
        return *it;
    // Names come from outside, so the cache is bounded: at 256 entries it is emptied and fills
    // again.
    if (known.size() >= 256)
        known.clear();
    // A miss is stored as well, as an empty string, so a name without a file does not search the
    // folders on each rebuild.
    return *known.insert(name, lookUp(name));
}

} // namespace tavrin::pages

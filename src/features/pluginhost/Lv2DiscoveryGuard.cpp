#include "features/pluginhost/Lv2DiscoveryGuard.h"

#include "features/pluginhost/detail/HostLog.h"
#include "platform/UserFacingError.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrin {

namespace {

// A mark or the list of bundles kept off: a few paths.
constexpr qint64 kMaxMarkBytes = 64 * 1024;

/// The manifest's identity: a new version of the bundle has another one.
QString manifestIdentity(const QString& bundle) {
    struct stat info{};
    if (::stat(QFile::encodeName(bundle + "/manifest.ttl").constData(), &info) != 0)
        return {};
    return QStringLiteral("%1:%2:%3.%4")
        .arg(qulonglong(info.st_ino))
        .arg(qlonglong(info.st_size))
        .arg(qlonglong(info.st_mtim.tv_sec))
        .arg(qlonglong(info.st_mtim.tv_nsec));
}

struct KeptOff {
    std::mutex mutex;
    bool loaded = false;
    /// Bundle, and its manifest's identity when it was kept off.
    std::vector<std::pair<QString, QString>> bundles;
};

KeptOff& keptOffOf(const QString& folder) {
    // One list per folder: tests make guards of their own.
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<KeptOff>> lists;
    const std::lock_guard lock(mutex);
    auto& list = lists[folder];
    if (!list)
        list = std::make_unique<KeptOff>();
    return *list;
}

void load(KeptOff& list, const QString& path) {
    if (list.loaded)
        return;
    list.loaded = true;
    const auto read = platform::paths::readFileBounded(path, kMaxMarkBytes);
    if (!read.ok())
        return;
    for (const QByteArray& line : read.bytes.split('\n')) {
        const qsizetype tab = line.lastIndexOf('\t');
        if (tab > 0)
            list.bundles.emplace_back(QString::fromUtf8(line.left(tab)),
                                      QString::fromUtf8(line.mid(tab + 1)));
    }
}

} // namespace

Lv2DiscoveryGuard::Lv2DiscoveryGuard(QString folder)
    : folder_(std::move(folder)) {}

Lv2DiscoveryGuard& Lv2DiscoveryGuard::shared() {
    static Lv2DiscoveryGuard guard([] {
        try {
            return platform::paths::applicationSupportDirectory() + "/LV2 Discovery";
        } catch (const UserFacingError&) {
            return QString();
        }
    }());
    return guard;
}

QString Lv2DiscoveryGuard::keptOffPath() const {
    return folder_ + "/kept-off";
}

Lv2DiscoveryGuard::Scope Lv2DiscoveryGuard::mark(const QString& bundle) const {
    if (folder_.isEmpty() || !QDir().mkpath(folder_))
        return Scope::set({}, {});
    return Scope::set(
        QStringLiteral("%1/reading-%2-%3").arg(folder_).arg(::getpid()).arg(::gettid()),
        bundle.toUtf8());
}

QStringList Lv2DiscoveryGuard::takeInterrupted() {
    if (folder_.isEmpty())
        return {};
    QStringList interrupted;
    const auto marks = QDir(folder_).entryInfoList({"reading-*"}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& mark : marks) {
        // Only a run that has ended: this one's threads, or another Tavrin's, may be
        // reading now.
        const pid_t pid = pid_t(mark.fileName().section('-', 1, 1).toInt());
        if (pid == ::getpid() || (pid > 0 && ::kill(pid, 0) == 0))
            continue;
        const auto read = platform::paths::readFileBounded(mark.filePath(), kMaxMarkBytes);
        QFile::remove(mark.filePath());
        if (read.ok() && !read.bytes.isEmpty() &&
            !interrupted.contains(QString::fromUtf8(read.bytes)))
            interrupted << QString::fromUtf8(read.bytes);
    }
    if (interrupted.isEmpty())
        return {};
    KeptOff& list = keptOffOf(folder_);
    const std::lock_guard lock(list.mutex);
    load(list, keptOffPath());
    for (const QString& bundle : interrupted) {
        std::erase_if(list.bundles, [&](const auto& kept) { return kept.first == bundle; });
        list.bundles.emplace_back(bundle, manifestIdentity(bundle));
        detail::auHostLog().error("Reading the LV2 bundle {} did not finish last time; it is "
                                  "left out until it changes",
                                  bundle.toStdString());
    }
    QByteArray text;
    for (const auto& [bundle, identity] : list.bundles)
        text += bundle.toUtf8() + '\t' + identity.toUtf8() + '\n';
    QSaveFile file(keptOffPath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        file.commit();
    }
    return interrupted;
}

bool Lv2DiscoveryGuard::isKeptOff(const QString& bundle) const {
    if (folder_.isEmpty())
        return false;
    KeptOff& list = keptOffOf(folder_);
    const std::lock_guard lock(list.mutex);
    load(list, keptOffPath());
    for (const auto& [kept, identity] : list.bundles)
        if (kept == bundle)
            return identity == manifestIdentity(bundle);
    return false;
}

} // namespace tavrin

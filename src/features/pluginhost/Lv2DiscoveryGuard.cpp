/*
 * Keeps the list of bundles the Turtle reader crashed on, in memory and mirrored in one text file.
 * remember() and keptOff() take the mutex, then load the file on first use; the first appends an
 * entry, the second looks one up and drops it once the bundle differs. Either change rewrites the
 * whole file while the lock is still held. load() and save() do not lock, so their caller must.
 */
#include "features/pluginhost/Lv2DiscoveryGuard.h"

#include "features/pluginhost/detail/BundleTurtle.h"
#include "platform/UserFacingError.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin {

namespace {

// The list: a line of a few hundred bytes for each bundle.
constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;

QString listPath(const QString& folder) {
    return folder + "/crashed-on";
}

// Leaves no tab or line break in a field, since those separate fields and entries in the file: "/a
// b" is written as "%2Fa%20b".
QByteArray encoded(const QString& text) {
    return text.toUtf8().toPercentEncoding();
}

QString decoded(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

} // namespace

struct Lv2DiscoveryGuard::Kept {
    struct Entry {
        QString bundle;
        detail::BundleTurtle measure;
        QByteArray digest;
        QString why;
        /// The digest was compared in this run with the files as they measure now.
        bool confirmed = false;
    };
    std::mutex mutex;
    bool loaded = false;
    std::vector<Entry> entries; ///< oldest first
};

namespace {

using Kept = Lv2DiscoveryGuard::Kept;
using Entry = Kept::Entry;

void load(Kept& list, const QString& folder) {
    if (list.loaded || folder.isEmpty())
        return;
    // Set before the file is read, so a missing or oversized list means starting empty, not
    // another attempt at each call.
    list.loaded = true;
    // What earlier versions left: marks of runs that ended while a bundle was read, and
    // the bundles they kept off for it. None of it was the reader's verdict.
    QFile::remove(folder + "/kept-off");
    for (const QFileInfo& mark : QDir(folder).entryInfoList({"reading-*"}, QDir::Files))
        QFile::remove(mark.filePath());
    const auto read = platform::paths::readFileBounded(listPath(folder), kMaxListBytes);
    if (!read.ok())
        return;
    for (const QByteArray& line : read.bytes.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Also skips the empty piece after the last line break, which splits into a single field.
        if (fields.size() != 6)
            continue;
        Entry entry;
        bool sizeOk = false, timeOk = false, countOk = false;
        entry.bundle = decoded(fields[0]);
        entry.measure.bytes = fields[1].toLongLong(&sizeOk);
        entry.measure.latestModifiedNs = fields[2].toLongLong(&timeOk);
        entry.measure.files = fields[3].toInt(&countOk);
        entry.digest = QByteArray::fromHex(fields[4]);
        entry.why = decoded(fields[5]);
        // A damaged line is dropped alone and the rest still load. The digest is 32 bytes, 64 hex
        // digits in the file. confirmed stays false, so keptOff() compares the digest before it
        // relies on a loaded entry.
        if (sizeOk && timeOk && countOk && !entry.bundle.isEmpty() && entry.digest.size() == 32)
            list.entries.push_back(std::move(entry));
    }
}

void save(const Kept& list, const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    QByteArray text;
    for (const Entry& e : list.entries)
        text += encoded(e.bundle) + '\t' + QByteArray::number(qlonglong(e.measure.bytes)) + '\t' +
                QByteArray::number(qlonglong(e.measure.latestModifiedNs)) + '\t' +
                QByteArray::number(e.measure.files) + '\t' + e.digest.toHex() + '\t' +
                encoded(e.why) + '\n';
    // QSaveFile writes a temporary file and replaces the list on commit, so a failed write leaves
    // the previous list on disk while the one in memory stays in use.
    QSaveFile file(listPath(folder));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        file.commit();
    }
}

} // namespace

Lv2DiscoveryGuard::Lv2DiscoveryGuard(QString folder)
    : folder_(std::move(folder))
    , kept_(std::make_unique<Kept>()) {}

// Defined here, where Kept is complete, because unique_ptr needs the full type to delete it.
Lv2DiscoveryGuard::~Lv2DiscoveryGuard() = default;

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

void Lv2DiscoveryGuard::remember(const QString& bundle, const QString& why) {
    // Measured and digested before the lock is taken, so reading the bundle's files holds up no
    // other caller. The entry starts confirmed, as its digest was just computed.
    Entry entry{bundle, detail::BundleTurtle::measure(bundle), detail::BundleTurtle::digest(bundle),
                why, true};
    Kept& list = *kept_;
    const std::lock_guard lock(list.mutex);
    load(list, folder_);
    // At most one entry per bundle; one that crashes the reader again moves to the newest end.
    std::erase_if(list.entries, [&](const Entry& e) { return e.bundle == bundle; });
    list.entries.push_back(std::move(entry));
    if (int(list.entries.size()) > kMaxBundles)
        list.entries.erase(list.entries.begin());
    save(list, folder_);
}

std::optional<QString> Lv2DiscoveryGuard::keptOff(const QString& bundle) {
    Kept& list = *kept_;
    const std::lock_guard lock(list.mutex);
    load(list, folder_);
    const auto it = std::find_if(list.entries.begin(), list.entries.end(),
                                 [&](const Entry& e) { return e.bundle == bundle; });
    if (it == list.entries.end())
        return std::nullopt;
    const detail::BundleTurtle now = detail::BundleTurtle::measure(bundle);
    bool same = now == it->measure;
    // The digest is computed only when the measure matches and no earlier call in this run
    // confirmed it. A mismatch in either falls through to the removal below.
    if (same && !it->confirmed) {
        same = detail::BundleTurtle::digest(bundle) == it->digest;
        it->confirmed = same;
    }
    if (same)
        return it->why;
    // Another version of it: read again, and judged again should the reader crash.
    list.entries.erase(it);
    save(list, folder_);
    return std::nullopt;
}

} // namespace tavrin

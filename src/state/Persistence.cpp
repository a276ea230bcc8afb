/*
 * Loads and saves the state file through one serial queue, so file operations of one object do not
 * overlap. A snapshot gets its number when the caller asks for the save, and the numbers decide
 * which snapshots are still worth writing once their turn comes. A load that finds a damaged file
 * only marks it; the next save that gets as far as replacing it first moves it aside. The mutex
 * covers the counters and the corrupt-file details that callers may read while the writer works,
 * and it is not held during file access.
 */
#include "state/Persistence.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "state/PersistedStateJson.h"
#include "state/json/JsonText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {
namespace {

const platform::log::Logger& persistenceLog() {
    static const platform::log::Logger instance = platform::log::makeLogger("persistence");
    return instance;
}

// Loading and saving have to share these options. Dates written from one epoch and read from the
// other would shift by 978307200 seconds, the 31 years between 1970 and 2001.
const json::CodingOptions kStateFileOptions{json::DateEpoch::reference2001};
// Far above any real state (a few hundred kilobytes at most); a larger file is not ours.
constexpr qint64 kMaxStateFileBytes = 16 * 1024 * 1024;

} // namespace

// The path stays fixed after construction and is read without the lock; the counters and
// corrupt-file fields are touched only under it. Methods marked [writer] rely on the queue to keep
// them from overlapping.
struct Persistence::Impl {
    explicit Impl(QString path)
        : filePath(std::move(path)) {}

    QString filePath;

    mutable std::mutex mutex;
    std::uint64_t nextSequence = 0;  ///< last number handed out
    std::uint64_t lastWritten = 0;   ///< newest snapshot in the file
    bool corruptFilePending = false; ///< the file on disk is a corrupt one, not yet copied
    std::optional<QString> corruptCopy;
    /// Declared last so that it finishes queued saves before the rest goes away.
    platform::dispatch::SerialQueue writer{"persistence"};

    std::uint64_t takeSequence() {
        std::lock_guard lock(mutex);
        // Incremented before it is returned, so the first number is 1 and a lastWritten of 0 means
        // that nothing has been written.
        return ++nextSequence;
    }

    /// Moves a corrupt file aside (renamed in its folder, never copied: it may be a
    /// sparse gigabyte) before it is replaced. [writer]
    SaveResult keepCorruptFile() {
        {
            std::lock_guard lock(mutex);
            if (!corruptFilePending)
                return std::nullopt;
        }
        // The marked file may have been removed since the load; then there is nothing to keep and
        // the save can go on.
        if (!QFileInfo::exists(filePath)) {
            std::lock_guard lock(mutex);
            corruptFilePending = false;
            return std::nullopt;
        }
        const QString stamp =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString copyPath = filePath + QStringLiteral(".corrupt-") + stamp;
        // RENAME_NOREPLACE makes the call fail rather than overwrite an earlier kept file of the
        // same name. On failure the mark stays set, so the next save tries again.
        if (::renameat2(AT_FDCWD, QFile::encodeName(filePath).constData(), AT_FDCWD,
                        QFile::encodeName(copyPath).constData(), RENAME_NOREPLACE) != 0) {
            persistenceLog().error("Could not keep the corrupt state file as {}",
                                   copyPath.toStdString());
            return QStringLiteral("The damaged settings file could not be kept as “%1”, so it was "
                                  "not replaced.")
                .arg(copyPath);
        }
        // A rename keeps the old mode, so the kept file is narrowed to its owner here.
        QFile::setPermissions(copyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        persistenceLog().notice("Kept the corrupt state file as {}", copyPath.toStdString());
        std::lock_guard lock(mutex);
        corruptFilePending = false;
        corruptCopy = copyPath;
        return std::nullopt;
    }

    /// Encodes and writes one snapshot unless a newer one is already in the file. [writer]
    SaveResult write(const PersistedState& state, std::uint64_t sequence) {
        {
            std::lock_guard lock(mutex);
            // Numbers are taken before queueing, so two threads can arrive out of order. If 6 is
            // written before 5 reaches the queue, 5 ends here and reports success, because the
            // file already holds something newer.
            if (sequence < lastWritten)
                return std::nullopt;
        }
        // Encoding comes before any disk work, so a state that cannot be expressed as JSON leaves
        // both the file and a pending corrupt one untouched.
        const auto text = json::writeJsonText(json::encodeJson(state, kStateFileOptions));
        if (!text.ok())
            return QStringLiteral("The settings could not be saved: %1.")
                .arg(QString::fromStdString(text.error));
        const QString folder = QFileInfo(filePath).absolutePath();
        if (!QDir().mkpath(folder))
            return QStringLiteral(
                       "The settings could not be saved: the folder “%1” could not be created.")
                .arg(folder);
        // Must come before the write, which would replace the damaged contents. A value here is an
        // error sentence and stops the save.
        if (auto kept = keepCorruptFile())
            return kept;
        const QByteArray bytes = QByteArray::fromStdString(*text.text);
        if (auto error = platform::paths::writeFileAtomically(filePath, bytes, 0600))
            return error;
        {
            std::lock_guard lock(mutex);
            // Advanced only after the write succeeded, so a failed save does not make an older
            // snapshot look superseded.
            lastWritten = std::max(lastWritten, sequence);
        }
        persistenceLog().debug("Wrote state ({} bytes) to {}", bytes.size(),
                               filePath.toStdString());
        return std::nullopt;
    }

    /// Removes the temporary files of saves that a kill interrupted before their rename:
    /// hidden ".state.json.tmp-<hex>" beside the file. Only regular files and links
    /// (never followed) are removed. [writer]
    void removeInterruptedSaves() {
        const QFileInfo info(filePath);
        const QString prefix = "." + info.fileName() + ".tmp-";
        const QDir folder = info.absoluteDir();
        // Hidden is needed because the names begin with a dot; System also lists broken links,
        // which would otherwise be skipped.
        const auto leftovers =
            folder.entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        for (const QString& name : leftovers) {
            const QString path = folder.filePath(name);
            struct stat entry{};
            // lstat describes the entry itself, so a link is recognised as a link, and unlink then
            // removes the link and leaves its target alone. Directories and other kinds of entry
            // are passed over.
            if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 ||
                !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)))
                continue;
            if (::unlink(QFile::encodeName(path).constData()) == 0)
                persistenceLog().notice("Removed {} left by an interrupted save",
                                        path.toStdString());
        }
    }

    /// [writer]
    std::optional<PersistedState> read() {
        // On the writer no save of this object is halfway through, so a temporary file found now
        // is not one it is still using.
        removeInterruptedSaves();
        const auto file = platform::paths::readFileBounded(filePath, kMaxStateFileBytes);
        // A missing file is the normal first start, not damage: it is logged at debug level and
        // nothing is marked.
        if (file.failure == platform::paths::ReadFailure::missing) {
            persistenceLog().debug("No state file to load at {}", filePath.toStdString());
            return std::nullopt;
        }
        if (!file.ok()) {
            persistenceLog().error("State file is unusable, ignoring and using defaults: {}",
                                   file.message.toStdString());
            // A regular file is kept aside before it is replaced; a link, FIFO or device
            // is never opened again, and the next save replaces the entry, not its target.
            std::lock_guard lock(mutex);
            corruptFilePending = file.failure != platform::paths::ReadFailure::notRegularFile;
            return std::nullopt;
        }
        const QByteArray& bytes = file.bytes;
        const auto parsed = json::parseJsonText(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        std::optional<PersistedState> state;
        std::string problem = parsed.error;
        if (parsed.ok()) {
            state = json::decodeJson<PersistedState>(*parsed.value, kStateFileOptions);
            if (!state)
                problem = "the top level is not an object";
        }
        if (!state) {
            persistenceLog().error("State file is corrupt, ignoring and using defaults: {}",
                                   problem);
            std::lock_guard lock(mutex);
            // Only marked here. The file stays in place until a save is about to replace it, so
            // loading alone does not move it.
            corruptFilePending = true;
            return std::nullopt;
        }
        state->schemaVersion = PersistedState::currentSchemaVersion;
        std::lock_guard lock(mutex);
        // A good load withdraws an earlier mark, for instance when the file was repaired between
        // two loads; otherwise the next save would move a valid file aside.
        corruptFilePending = false;
        return state;
    }
};

QString Persistence::defaultFilePath() {
    return platform::paths::applicationSupportDirectory() + QStringLiteral("/state.json");
}

Persistence& Persistence::shared() {
    // Built on the first call, which the language makes thread-safe, and destroyed at normal
    // program exit, when saves still queued are finished.
    static Persistence instance;
    return instance;
}

Persistence::Persistence(QString filePath)
    : impl_(std::make_unique<Impl>(std::move(filePath))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
Persistence::~Persistence() = default;

const QString& Persistence::filePath() const {
    return impl_->filePath;
}

std::optional<PersistedState> Persistence::load() {
    std::optional<PersistedState> result;
    // Capturing the local by reference works because sync() returns only after the block has run.
    impl_->writer.sync([&] { result = impl_->read(); });
    return result;
}

Persistence::SaveResult Persistence::save(const PersistedState& state) {
    // Taking the number before queueing also lets this save supersede any older saveLater()
    // snapshots still waiting.
    const std::uint64_t sequence = impl_->takeSequence();
    SaveResult result;
    impl_->writer.sync([&] { result = impl_->write(state, sequence); });
    return result;
}

std::uint64_t Persistence::saveLater(PersistedState state, Completion completion) {
    const std::uint64_t sequence = impl_->takeSequence();
    // The state is moved into the task, so later changes by the caller do not reach it. The raw
    // pointer stays valid because the queue belongs to the same Impl and finishes its tasks before
    // the other members are destroyed.
    impl_->writer.async([impl = impl_.get(), state = std::move(state), sequence,
                         completion = std::move(completion)] {
        bool superseded = false;
        {
            std::lock_guard lock(impl->mutex);
            // If 4, 5 and 6 are queued while the writer is busy, 4 and 5 are dropped and only 6 is
            // written. save() skips this test, so it gives way only to a newer snapshot that is
            // already in the file.
            superseded = sequence < impl->nextSequence;
        }
        // A newer snapshot is queued behind this one: writing this one is wasted work.
        const SaveResult result = superseded ? SaveResult{} : impl->write(state, sequence);
        // Runs for a dropped snapshot too, with the same empty result as a successful write. The
        // mutex is free at this point, so the callback can call accessors such as
        // lastWrittenSequence().
        if (completion)
            completion(result);
    });
    // Once lastWrittenSequence() reaches this number, the file has received this snapshot or a
    // newer one.
    return sequence;
}

void Persistence::flush() {
    impl_->writer.drain();
}

std::uint64_t Persistence::lastWrittenSequence() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastWritten;
}

std::optional<QString> Persistence::corruptCopyPath() const {
    // Returned as a copy made under the lock, since the writer may set the path at the same time.
    std::lock_guard lock(impl_->mutex);
    return impl_->corruptCopy;
}

bool Persistence::hasPendingCorruptFile() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->corruptFilePending;
}

} // namespace tavrin

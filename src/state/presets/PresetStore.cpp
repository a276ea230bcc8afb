/*
 * Keeps a folder of preset files and a sorted list in memory in step. Loading and importing share
 * one path: bounded read, migration, tolerant decoding, version stamp. Changes go to disk first
 * and reach the list only afterwards through setPresets(), the one place that signals. Besides the
 * list, files_ remembers which paths hold each id, so that saving and deleting act on the files
 * actually found and not just on the default name.
 */
#include "state/presets/PresetStore.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "state/detail/BoundedFileRead.h"
#include "state/detail/NewFileWrite.h"
#include "state/json/JsonText.h"
#include "state/presets/PresetFileName.h"
#include "state/presets/PresetJson.h"
#include "state/presets/PresetMigration.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace tavrin {
namespace {

const platform::log::Logger& presetStoreLog() {
    static const platform::log::Logger instance = platform::log::makeLogger("preset-store");
    return instance;
}

// Every text here shares the "PresetStore" translation context; the source strings are read as
// UTF-8, which the curly quotes need.
QString presetText(const char* text) {
    return QCoreApplication::translate("PresetStore", text);
}

QString extensionSuffix() {
    return QStringLiteral(".") + QLatin1String(Preset::fileExtension);
}

/// The one place preset files are read, so the bounded reader can be swapped in one line.
detail::BoundedFileRead readPresetFile(const QString& path) {
    return detail::readBoundedFile(path, PresetStore::importSizeLimit);
}

} // namespace

PresetStoreError PresetStoreError::invalidFile() {
    return {Kind::invalidFile, presetText("This file isn’t a valid Tavrin preset.")};
}

PresetStoreError PresetStoreError::newerVersion() {
    return {
        Kind::newerVersion,
        presetText(
            "This preset was made with a newer version of Tavrin. Update Tavrin to import it.")};
}

QString PresetImportSummary::message() const {
    QStringList lines;
    if (imported.size() == 1)
        lines << presetText("Imported “%1”.").arg(imported.front().displayName());
    else if (imported.size() > 1)
        lines << presetText("Imported %1 presets.").arg(imported.size());
    // The two-argument arg() fills both places in one pass, so a file name that contains "%2" is
    // not itself substituted.
    for (const Failure& failure : failures)
        lines << presetText("“%1” couldn’t be imported: %2").arg(failure.filename, failure.message);
    return lines.join(QLatin1Char('\n'));
}

PresetStore::PresetStore(QString directory, QObject* parent)
    : QObject(parent)
    , directory_(std::move(directory)) {
    // What a kill left of a save, before anything writes here.
    for (const QString& removed : platform::paths::removeInterruptedWrites(directory_))
        presetStoreLog().notice("Removed {} left by an interrupted save", removed.toStdString());
    // Nothing can be connected yet, so the signal from this first load reaches no one; users of a
    // new store read presets() themselves.
    reload();
}

PresetStore& PresetStore::shared() {
    // Never deleted, so no destructor runs while the application's statics are torn down.
    static PresetStore* instance = new PresetStore(defaultDirectory());
    return *instance;
}

QString PresetStore::defaultDirectory() {
    return platform::paths::applicationSupportDirectory() + QStringLiteral("/presets");
}

void PresetStore::setPresets(std::vector<Preset> presets) {
    // Compares order and every field, dates included, so a reload that finds the same presets
    // stays silent.
    if (presets == presets_)
        return;
    // The new list is in place before the signal, so slots that call presets() see it.
    presets_ = std::move(presets);
    Q_EMIT presetsChanged();
}

void PresetStore::reload() {
    std::vector<Preset> loaded;
    QHash<QUuid, QStringList> files;
    QStringList unreadable;
    const QDir folder(directory_);
    // Hidden entries are left out; System lets a FIFO or a dangling link be seen (and
    // refused) instead of vanishing without a word. Name order makes duplicates stable.
    const QFileInfoList entries = folder.exists()
                                      ? folder.entryInfoList(QDir::Files | QDir::System, QDir::Name)
                                      : QFileInfoList();
    for (const QFileInfo& entry : entries) {
        // The comparison is case-sensitive, and files with another extension are passed over
        // without being listed as unreadable.
        if (entry.suffix() != QLatin1String(Preset::fileExtension))
            continue;
        const QString fileName = entry.fileName();
        const auto read = readPresetFile(entry.filePath());
        std::optional<Preset> preset;
        if (read.ok())
            preset = decodePreset(read.bytes);
        if (!preset) {
            presetStoreLog().error("Skipping unreadable preset file: {}", fileName.toStdString());
            unreadable << fileName;
            continue;
        }
        // The path is recorded even when the preset turns out to be a duplicate. If a.tavrinpreset
        // and b.tavrinpreset hold the same id, a is listed and is the one rewritten, while b is
        // only remembered so that deletePreset() removes it as well.
        QStringList& paths = files[preset->id];
        paths << entry.filePath();
        if (paths.size() > 1) {
            presetStoreLog().error("Skipping preset file {}: its preset is already listed from {}",
                                   fileName.toStdString(),
                                   QFileInfo(paths.front()).fileName().toStdString());
            continue;
        }
        loaded.push_back(std::move(*preset));
    }
    sortByName(loaded);
    // Both are replaced before setPresets(), so a slot of presetsChanged finds paths and
    // unreadable names that match the new list. A change in the unreadable names alone sends no
    // signal.
    files_ = std::move(files);
    unreadableFiles_ = std::move(unreadable);
    setPresets(std::move(loaded));
}

std::optional<Preset> PresetStore::preset(const QUuid& id) const {
    const auto found =
        std::find_if(presets_.begin(), presets_.end(), [&](const Preset& p) { return p.id == id; });
    if (found == presets_.end())
        return std::nullopt;
    return *found;
}

bool PresetStore::contains(const QUuid& id) const {
    return preset(id).has_value();
}

// Where a preset goes when no file is known for its id. One loaded from a file with another name
// keeps that file, so write() asks files_ first.
QString PresetStore::defaultPath(const QUuid& id) const {
    return directory_ + QLatin1Char('/') + QString::fromStdString(json::uuidText(id)) +
           extensionSuffix();
}

void PresetStore::write(const Preset& preset) {
    // Logs and builds the error but leaves the throw to the caller, so each exit from write()
    // stays visible as a throw.
    const auto fail = [&](const QString& why) {
        presetStoreLog().error("Failed to write preset {}: {}", json::uuidText(preset.id),
                               why.toStdString());
        return PresetStoreError(
            PresetStoreError::Kind::writeFailed,
            presetText("The preset “%1” couldn’t be saved: %2").arg(preset.displayName(), why));
    };
    if (!QDir().mkpath(directory_))
        throw fail(presetText("the folder “%1” could not be created.").arg(directory_));
    // Set on every write, not only when the folder is new: only the owner may list or enter it.
    QFile::setPermissions(directory_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray bytes;
    try {
        bytes = encode(preset);
    } catch (const PresetStoreError& error) {
        // Wraps the encoder's bare reason in the sentence that names the preset.
        throw fail(error.message());
    }
    // A larger file would be skipped by the next reload: the preset would vanish.
    if (bytes.size() > importSizeLimit)
        throw fail(presetText("the preset file would be larger than 32 MiB."));
    // value() returns a copy, which this reference keeps alive, so the insertion into files_ below
    // cannot change or invalidate it.
    const QStringList& known = files_.value(preset.id);
    const QString path = known.isEmpty() ? defaultPath(preset.id) : known.front();
    if (auto error = platform::paths::writeFileAtomically(path, bytes, 0600))
        throw fail(*error);
    // Recorded only after the write succeeded; a failed save leaves files_ as it was.
    if (known.isEmpty())
        files_[preset.id] << path;
}

Preset PresetStore::save(const Preset& preset) {
    // Must come first: if it throws, neither the list nor its listeners have seen the change.
    write(preset);
    std::vector<Preset> list = presets_;
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Preset& p) { return p.id == preset.id; });
    // A replaced preset is sorted again as well, since its name may have changed.
    if (found != list.end())
        *found = preset;
    else
        list.push_back(preset);
    sortByName(list);
    setPresets(std::move(list));
    return preset;
}

void PresetStore::deletePreset(const QUuid& id) {
    QStringList paths = files_.take(id);
    // The default path is tried even if the last load did not tie it to this id, for example
    // because the file there could not be decoded.
    if (!paths.contains(defaultPath(id)))
        paths << defaultPath(id);
    for (const QString& path : paths)
        QFile::remove(path);
    std::vector<Preset> list = presets_;
    std::erase_if(list, [&](const Preset& p) { return p.id == id; });
    setPresets(std::move(list));
}

std::optional<Preset> PresetStore::rename(const QUuid& id, const QString& name) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return std::nullopt;
    // This is a copy, so the listed preset keeps its old name and date if save() throws.
    auto found = preset(id);
    if (!found)
        return std::nullopt;
    found->name = trimmed;
    found->modifiedAt = platform::dispatch::Clock::wallNow();
    return save(*found);
}

Preset PresetStore::importPreset(const QString& path) {
    // The file a link names is what the user chose. What stands at the end of it must be
    // a regular file still: the bounded read refuses anything else (and a link put in its
    // place meanwhile).
    const QFileInfo opened(path);
    const QString target = opened.isSymLink() ? opened.canonicalFilePath() : path;
    // A dangling link has no canonical path; the link itself is then passed on, so that the reader
    // refuses it and supplies the error.
    const auto read = readPresetFile(target.isEmpty() ? path : target);
    // Content that cannot be a preset gets the fixed sentence; trouble with the file itself
    // carries the reader's own error text.
    switch (read.failure) {
    case detail::BoundedFileRead::Failure::none:
        break;
    case detail::BoundedFileRead::Failure::tooLarge:
    case detail::BoundedFileRead::Failure::containsNul:
        throw PresetStoreError::invalidFile();
    case detail::BoundedFileRead::Failure::unreadable:
    case detail::BoundedFileRead::Failure::notRegularFile:
        throw PresetStoreError(PresetStoreError::Kind::unreadable, read.error);
    }
    // Taken from the bytes as read, because decodePreset() stamps version 2 over whatever was
    // stored.
    const auto raw = rawSchemaVersion(read.bytes);
    const bool newer = raw && *raw >= newerVersionThreshold;
    auto preset = decodePreset(read.bytes);
    if (!preset)
        throw newer ? PresetStoreError::newerVersion() : PresetStoreError::invalidFile();
    // A newer file is accepted as long as some section is still understood. Version 3 with a
    // readable "eq" is imported; version 3 with only unknown sections is refused, while version 2
    // with an empty payload passes.
    if (newer && preset->payload.isEmpty())
        throw PresetStoreError::newerVersion();
    // Without a new id, save() would overwrite the preset already in the library. Names are
    // adjusted only in this case: a file with an unknown id keeps its name even if another preset
    // has the same one.
    if (contains(preset->id)) {
        QStringList taken;
        // Against what the list shows, so " Shared " and "Shared" count as one name.
        for (const Preset& p : presets_)
            taken << p.displayName();
        preset->id = QUuid::createUuid();
        preset->name = uniqueName(preset->displayName(), taken);
        preset->modifiedAt = platform::dispatch::Clock::wallNow();
    }
    return save(*preset);
}

PresetImportSummary PresetStore::importPresets(const QStringList& paths) {
    PresetImportSummary summary;
    for (const QString& path : paths) {
        try {
            // Each preset is saved before the next file is read, so a second file in the same
            // batch with the same id meets the first one and gets a new id. Listeners are
            // signalled per file, not once per batch.
            summary.imported.push_back(importPreset(path));
        } catch (const PresetStoreError& error) {
            summary.failures.push_back({QFileInfo(path).fileName(), error.message()});
        }
    }
    return summary;
}

QStringList PresetStore::exportAll(const QString& folder) {
    QStringList usedNames;
    QStringList written;
    for (const Preset& preset : presets_) {
        QString base = trimmedName(preset.name);
        if (base.isEmpty())
            base = untitledPresetName();
        Preset copy = preset;
        // The unique name also goes into the exported file: two presets called "Warm" leave as
        // "Warm" and "Warm 2", while the library keeps both as they are.
        copy.name = uniqueName(base, usedNames);
        usedNames << copy.name;
        const QByteArray bytes = encode(copy);
        // Different names can still end in one file name: "A/B" and "A:B" both become "A-B", so
        // the second is written as "A-B 2.tavrinpreset". The number is part of the suffix and
        // therefore survives the cut of a long name.
        for (int n = 1;; ++n) {
            const QString suffix =
                (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) + extensionSuffix();
            const QString path = folder + QLatin1Char('/') +
                                 safeFileName(copy.displayName(), suffix, untitledPresetName());
            const auto result = detail::writeNewFile(path, bytes, 0600);
            if (result.ok()) {
                written << path;
                break;
            }
            // Only a taken name is worth another number; any other error would repeat for each n,
            // so it ends the export.
            if (!result.nameTaken)
                throw PresetStoreError(PresetStoreError::Kind::writeFailed, result.error);
        }
    }
    return written;
}

// Encoding and decoding must both use these options, or the dates would be read against a
// different epoch from the one they were written with.
json::CodingOptions PresetStore::codingOptions() {
    return {json::DateEpoch::unix1970};
}

QByteArray PresetStore::encode(const Preset& preset) {
    const auto text = json::writeJsonText(json::encodeJson(preset, codingOptions()));
    if (!text.ok())
        throw PresetStoreError(PresetStoreError::Kind::writeFailed,
                               QString::fromStdString(text.error));
    return QByteArray::fromStdString(*text.text);
}

std::optional<Preset> PresetStore::decodePreset(const QByteArray& data) {
    // Bytes that are not JSON come through the migration unchanged and fail the parse below, which
    // gives nothing.
    const QByteArray migrated = migratePresetData(data);
    const auto parsed = json::parseJsonText(
        std::string_view(migrated.constData(), static_cast<std::size_t>(migrated.size())));
    if (!parsed.ok())
        return std::nullopt;
    auto preset = json::decodeJson<Preset>(*parsed.value, codingOptions());
    // The decoder keeps the stored number, whatever it is, so the stamp makes it match the layout
    // that the next save writes.
    if (preset)
        preset->schemaVersion = Preset::currentSchemaVersion;
    return preset;
}

// Gives nothing for a missing number as well, which importPreset() treats as not newer.
std::optional<std::int64_t> PresetStore::rawSchemaVersion(const QByteArray& data) {
    const auto parsed = json::parseJsonText(
        std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    if (!parsed.ok() || !parsed.value->is_object())
        return std::nullopt;
    const auto found = parsed.value->find("schemaVersion");
    if (found == parsed.value->end())
        return std::nullopt;
    return json::decodeJson<std::int64_t>(*found);
}

QString PresetStore::uniqueName(const QString& base, const QStringList& taken) {
    const auto isTaken = [&](const QString& candidate) {
        return std::any_of(taken.begin(), taken.end(), [&](const QString& name) {
            return name.compare(candidate, Qt::CaseInsensitive) == 0;
        });
    };
    if (!isTaken(base))
        return base;
    // Ends because `taken` is finite. With "warm" and "Warm 2" taken, "Warm" becomes "Warm 3"; a
    // number already in the base is not counted up, so a taken "Warm 2" becomes "Warm 2 2".
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral(" %1").arg(n);
        if (!isTaken(candidate))
            return candidate;
    }
}

void PresetStore::sortByName(std::vector<Preset>& presets) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares the stored names, not the display names. Names that compare equal keep their order,
    // which after a reload is that of their file names. Digits are compared as characters, so
    // "Warm 10" comes before "Warm 2".
    std::stable_sort(presets.begin(), presets.end(), [&](const Preset& a, const Preset& b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

} // namespace tavrin

#include "moc_PresetStore.cpp"

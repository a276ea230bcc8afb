#pragma once

#include "state/json/JsonValue.h"
#include "state/presets/Preset.h"
#include "state/presets/PresetImportSummary.h"
#include "state/presets/PresetStoreError.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

/// The preset library: one file per preset in one folder ("<UUID>.tavrinpreset", 0600,
/// written atomically), all of them held in memory in a list sorted by name.
///
/// Files are read through the bounded reader (regular files up to importSizeLimit, no
/// symlink, no NUL byte) and migrated before they are decoded; save() refuses a preset
/// whose file would be larger, so the store never writes what it cannot read back. The
/// store remembers which file each preset came from: saving rewrites that file and
/// deleting removes it (and any other file that held the same id), so a preset never
/// comes back from a file the store did not know it had. A second file with an id
/// already listed is skipped.
///
/// Failures reach the caller: save() and rename() throw PresetStoreError when the file
/// could not be written, and the list then stays as it was; imports throw or list the
/// failure; exportAll() throws on the first failed file.
///
/// Threading: main thread only, the static helpers included.
class PresetStore : public QObject {
    Q_OBJECT

public:
    /// Largest preset file that is read (32 MiB), when listing and when importing; no
    /// larger file is written.
    static constexpr std::int64_t importSizeLimit = 33'554'432;
    /// A file whose top-level "schemaVersion" is at least this came from a newer version.
    static constexpr std::int64_t newerVersionThreshold = 3;

    /// An empty list on `directory`, then reload().
    explicit PresetStore(QString directory, QObject* parent = nullptr);

    /// The application's store on defaultDirectory(), loaded on first use.
    static PresetStore& shared();
    /// "presets" in the private data folder.
    static QString defaultDirectory();

    const QString& directory() const { return directory_; }
    const std::vector<Preset>& presets() const { return presets_; }
    /// Replaces the list; presetsChanged only when it differs.
    void setPresets(std::vector<Preset> presets);

    /// Rebuilds the list from the folder; a missing folder gives an empty list.
    void reload();
    /// The names of the files the last reload() could not read or decode.
    const QStringList& unreadableFiles() const { return unreadableFiles_; }
    std::optional<Preset> preset(const QUuid& id) const;
    bool contains(const QUuid& id) const;

    /// Writes the preset's file, then inserts it (or replaces the first with its id)
    /// and sorts. Throws PresetStoreError (writeFailed) and leaves the list unchanged
    /// when the file could not be written or would be larger than importSizeLimit.
    Preset save(const Preset& preset);
    /// Removes the preset's files (failures ignored) and every list entry with its id.
    void deletePreset(const QUuid& id);
    /// Trims the name; nothing when it is blank or no preset has the id; otherwise
    /// sets the name and modifiedAt (now) and saves (which may throw).
    std::optional<Preset> rename(const QUuid& id, const QString& name);

    /// Reads, migrates, decodes and saves one preset file. An id already in the library
    /// gets a new id, a unique name and modifiedAt now. Throws PresetStoreError.
    Preset importPreset(const QString& path);
    /// importPreset() for each file in order; failures are listed, never thrown.
    PresetImportSummary importPresets(const QStringList& paths);
    /// Writes every preset into `folder` (which must exist) under its unique display
    /// name made safe as a file name; a file name in use gets a numbered suffix and is
    /// never replaced. Returns the files written; throws on the first failure (files
    /// already written stay).
    QStringList exportAll(const QString& folder);

    /// The JSON options of preset files (dates as seconds since 1970).
    static json::CodingOptions codingOptions();
    /// The file text of a preset: indented, keys sorted. Throws PresetStoreError
    /// (writeFailed) when a number is not finite.
    static QByteArray encode(const Preset& preset);
    /// Migrates and decodes file bytes; the preset is stamped with version 2.
    static std::optional<Preset> decodePreset(const QByteArray& data);
    /// The top-level "schemaVersion" when the bytes are a JSON object holding an integer.
    static std::optional<std::int64_t> rawSchemaVersion(const QByteArray& data);
    /// `base`, or "<base> <n>" for the first n >= 2 that no taken name equals
    /// (case-insensitive, not localized).
    static QString uniqueName(const QString& base, const QStringList& taken);
    /// Stable sort by name, localized and case-insensitive.
    static void sortByName(std::vector<Preset>& presets);

Q_SIGNALS:
    void presetsChanged();

private:
    QString defaultPath(const QUuid& id) const;
    void write(const Preset& preset);

    QString directory_;
    std::vector<Preset> presets_;
    /// The files each listed id was read from or written to, the first one being the
    /// one that is rewritten.
    QHash<QUuid, QStringList> files_;
    QStringList unreadableFiles_;
};

} // namespace tavrin

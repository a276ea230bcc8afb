#pragma once

#include "state/PersistedState.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

/// Reads and writes the saved state as state.json: keys sorted, one member per line,
/// dates as seconds since 2001-01-01 UTC, written atomically and readable by the user
/// alone (0600).
///
/// A file that does not decode is never destroyed silently: it stays in place, and the
/// first save that would replace it first copies it to "state.json.corrupt-<UTC time>"
/// (if that copy fails, the save fails and the file stays). corruptCopyPath() tells
/// where it went, so the application can say so.
///
/// Saves go through one serial writer: each snapshot gets a sequence number, a queued
/// snapshot that a newer one has superseded is dropped unwritten, and flush() waits
/// for the write in flight and everything queued.
///
/// Threading: load() and save() from any thread (they run on the writer, so they never
/// interleave with a queued save); saveLater() from any thread; callbacks run on the
/// writer thread. The destructor finishes queued saves.
class Persistence {
public:
    /// An error sentence, or nothing on success.
    using SaveResult = std::optional<QString>;
    using Completion = std::function<void(const SaveResult&)>;

    /// state.json in the application support folder.
    static QString defaultFilePath();
    /// The application's instance, on defaultFilePath(), made on first use. Any thread.
    static Persistence& shared();

    explicit Persistence(QString filePath = defaultFilePath());
    ~Persistence();
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    const QString& filePath() const;

    /// The record in the file with its sections normalised and version stamped; nothing
    /// when the file is missing, unreadable or does not decode (then logged; a corrupt
    /// file is remembered for its copy before the next save).
    std::optional<PersistedState> load();

    /// Writes `state` now and waits. Fails without touching the file when a number is
    /// not finite, the folder cannot be made or the write fails.
    SaveResult save(const PersistedState& state);

    /// Queues `state` for the writer and returns its sequence number. When a newer
    /// snapshot is queued before this one's turn, this one is dropped: `completion`
    /// then receives nothing (no error) without a write.
    std::uint64_t saveLater(PersistedState state, Completion completion = {});

    /// Waits until every save queued before this call has finished or been dropped.
    void flush();

    /// Sequence number of the newest snapshot written (0 before any).
    std::uint64_t lastWrittenSequence() const;
    /// Where the corrupt file found by load() was copied, once it has been.
    std::optional<QString> corruptCopyPath() const;
    /// Whether load() found a corrupt file that has not been copied aside yet.
    bool hasPendingCorruptFile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin

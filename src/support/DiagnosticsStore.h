#pragma once

#include "support/ReliabilityMetrics.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

/// The folder that holds diagnostics.json and the crash markers (session.running,
/// crash.signal, crash.detail). A value: copies name the same folder.
///
/// Threading: every operation works on the files alone; any thread, but the
/// application uses one store from the main thread.
class DiagnosticsStore {
public:
    static constexpr const char* kMetricsFileName = "diagnostics.json";
    static constexpr const char* kSessionMarkerFileName = "session.running";
    static constexpr const char* kCrashSignalFileName = "crash.signal";
    static constexpr const char* kCrashDetailFileName = "crash.detail";
    /// A larger metrics file is not ours and reads as none.
    static constexpr qint64 kMaxMetricsBytes = 1 << 20;

    /// The application's private data folder (TAVRIN_HOME, else
    /// $XDG_DATA_HOME/Tavrin). Never a shared temporary folder.
    static QString defaultDirectory();
    /// The store on defaultDirectory(), made on first use.
    static const DiagnosticsStore& standard();

    explicit DiagnosticsStore(QString directory);

    const QString& directory() const { return directory_; }
    QString filePath(const char* name) const;

    /// Writes the metrics (pretty JSON, keys sorted, dates since 2001) atomically,
    /// creating the folder. A failure is logged ("diagnostics-store") and the file keeps
    /// its previous content.
    void save(const ReliabilityMetrics& metrics) const;

    /// The stored metrics: the default value when the file is missing, unreadable or not
    /// a JSON object; otherwise decoded key by key.
    ReliabilityMetrics load() const;

    /// Decodes diagnostics.json bytes; nothing when they are not a JSON object.
    static std::optional<ReliabilityMetrics> decode(const QByteArray& bytes);
    /// The bytes save() writes.
    static std::optional<QByteArray> encode(const ReliabilityMetrics& metrics);

    /// Deletes diagnostics.json, crash.signal and crash.detail; every error ignored.
    void clear() const;

private:
    QString directory_;
};

} // namespace tavrin

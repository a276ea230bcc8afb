/*
 * Keeps the reliability metrics as one JSON file in a folder and removes that file and the crash
 * files on request. save() encodes and then writes atomically, while load() reads with a size
 * limit and then decodes. Neither reports failure to the caller: save() logs it and load() falls
 * back to the default metrics. The object holds nothing but the folder path, so each load() goes
 * back to the disk.
 */
#include "support/DiagnosticsStore.h"

#include "platform/UserFacingError.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "state/json/JsonText.h"

#include <QDir>
#include <QFile>

namespace tavrin {

namespace {

const platform::log::Logger& storeLog() {
    static const auto logger = platform::log::makeLogger("diagnostics-store");
    return logger;
}

// Shared by encode() and decode(), which must agree on the date epoch. Changing it would shift
// dates in files already saved; between 2001 and 1970 that is 31 years.
const json::CodingOptions kCoding{json::DateEpoch::reference2001};

} // namespace

QString DiagnosticsStore::defaultDirectory() {
    try {
        return platform::paths::applicationSupportDirectory();
    } catch (const UserFacingError&) {
        // Without a private folder nothing is written: an empty path makes every save
        // fail (and say so) rather than fall back to a shared folder.
        return {};
    }
}

const DiagnosticsStore& DiagnosticsStore::standard() {
    // The folder is looked up once, on first use; later changes to the environment do not move
    // this store.
    static const DiagnosticsStore store(defaultDirectory());
    return store;
}

DiagnosticsStore::DiagnosticsStore(QString directory)
    : directory_(std::move(directory)) {}

QString DiagnosticsStore::filePath(const char* name) const {
    return directory_ + QLatin1Char('/') + QString::fromLatin1(name);
}

std::optional<QByteArray> DiagnosticsStore::encode(const ReliabilityMetrics& metrics) {
    const auto text = json::writeJsonText(json::encodeJson(metrics, kCoding));
    if (!text.ok())
        return std::nullopt;
    return QByteArray::fromStdString(*text.text);
}

std::optional<ReliabilityMetrics> DiagnosticsStore::decode(const QByteArray& bytes) {
    // The view borrows the memory of `bytes`, avoiding a copy for the parse.
    const auto parsed = json::parseJsonText(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!parsed.ok())
        return std::nullopt;
    return json::decodeJson<ReliabilityMetrics>(*parsed.value, kCoding);
}

void DiagnosticsStore::save(const ReliabilityMetrics& metrics) const {
    const auto fail = [](const QString& why) {
        storeLog().error("Metrics save failed: {}", why.toStdString());
    };
    // The empty path is tested first, because filePath() would turn it into "/diagnostics.json", a
    // file in the root folder.
    if (directory_.isEmpty() || !QDir().mkpath(directory_))
        return fail(QStringLiteral("cannot create the folder \"%1\"").arg(directory_));
    const auto bytes = encode(metrics);
    if (!bytes)
        return fail(QStringLiteral("the metrics cannot be encoded"));
    if (const auto error =
            platform::paths::writeFileAtomically(filePath(kMetricsFileName), *bytes, 0600))
        fail(*error);
}

ReliabilityMetrics DiagnosticsStore::load() const {
    // Read bounded: a link, FIFO or huge file in its place reads as no metrics.
    const auto read =
        platform::paths::readFileBounded(filePath(kMetricsFileName), kMaxMetricsBytes);
    if (!read.ok())
        return ReliabilityMetrics::defaultValue();
    return decode(read.bytes).value_or(ReliabilityMetrics::defaultValue());
}

void DiagnosticsStore::clear() const {
    // The session marker, session.running, is not in the list and stays in place.
    for (const char* name : {kMetricsFileName, kCrashSignalFileName, kCrashDetailFileName})
        QFile::remove(filePath(name));
}

} // namespace tavrin

/*
 * Opens a release archive in memory and returns the text of its VERSION file. read() walks the
 * entry headers, takes the first regular file that isVersionPath() accepts, and gives nothing on
 * an error, at the end of the archive or after 16 entries without a match.
 */
#include "support/ArchiveVersion.h"

#include <QStringList>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace tavrin::ArchiveVersion {

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Accepts "VERSION", "./VERSION" and "Tavrin/VERSION"; "a/b/VERSION" lies too deep. Case must
// match.
bool isVersionPath(QString path) {
    if (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    const auto parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return (parts.size() == 1 || parts.size() == 2) && parts.back() == QLatin1String("VERSION");
}

} // namespace

std::optional<QString> read(const QByteArray& bytes) {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader)
        return std::nullopt;
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.constData(),
                                 static_cast<std::size_t>(bytes.size())) != ARCHIVE_OK)
        return std::nullopt;
    archive_entry* entry = nullptr;
    for (int i = 0; i < kMaxEntriesScanned; ++i) {
        if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
            return std::nullopt;
        const char* name = archive_entry_pathname(entry);
        // A link or folder named VERSION is passed over, and the search goes on.
        if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG ||
            !isVersionPath(QString::fromUtf8(name)))
            continue;
        // A longer file is refused and not cut, since a shortened version could compare as another
        // one.
        if (archive_entry_size(entry) > kMaxVersionBytes)
            return std::nullopt;
        QByteArray text(static_cast<qsizetype>(kMaxVersionBytes), Qt::Uninitialized);
        const la_ssize_t got =
            archive_read_data(reader.get(), text.data(), static_cast<std::size_t>(text.size()));
        if (got < 0)
            return std::nullopt;
        // The buffer starts uninitialised, so only the bytes actually read may be kept.
        text.truncate(static_cast<qsizetype>(got));
        const QString version = QString::fromUtf8(text).trimmed();
        if (version.isEmpty())
            return std::nullopt;
        return version;
    }
    return std::nullopt;
}

} // namespace tavrin::ArchiveVersion

#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tavrin {

/// One release of the update feed. Equal when every field is equal; identified by its
/// version.
struct AppcastItem {
    QString version;      ///< build number, compared with compareVersions()
    QString shortVersion; ///< the version shown to the user
    std::optional<QUrl> downloadURL;
    qint64 contentLength = 0;           ///< declared archive size in bytes; 0 when not given
    std::optional<QString> edSignature; ///< Base64 of the 64-byte Ed25519 signature
    std::optional<QString> minimumSystemVersion; ///< major.minor.patch, fewer parts allowed
    std::optional<QString> releaseNotesHTML;     ///< never rendered: see releaseNotesPlainText()
    std::optional<QUrl> releaseNotesURL;         ///< http or https only
    std::optional<QString> channel;              ///< absent, empty or "stable": the stable channel
    std::optional<QString> driverVersion;        ///< the audio plug-in version the release ships
    std::optional<QString> pubDate;              ///< as written in the feed, never parsed

    bool operator==(const AppcastItem&) const = default;
};

/// Release notes as plain text for display: tags dropped (a line break for block
/// ends), the common character entities decoded, runs of blank lines folded. The text
/// is never interpreted as markup afterwards.
QString releaseNotesPlainText(const QString& html);

} // namespace tavrin

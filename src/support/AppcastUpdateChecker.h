#pragma once

#include "support/AppcastItem.h"
#include "support/ResourceLoader.h"
#include "support/Updater.h"

#include <QUrl>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

/// The operating system's version as three numbers.
struct SystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    /// The running kernel's release (e.g. 6.1.0-18-amd64 gives 6.1.0), the system the
    /// feed's minimum system versions describe on this platform.
    static SystemVersion running();
};

/// The built-in update checker: fetches the channel's feed, keeps the releases that
/// fit the channel, run on this system and are newer than the running build, takes the
/// newest with a download and a signature, downloads it and offers it only when its size
/// is the declared one and its Ed25519 signature verifies with the vendor key. It
/// installs nothing and keeps nothing.
///
/// A release must declare its size: a length that is not positive or exceeds
/// kMaxDownloadBytes is refused before anything is downloaded.
///
/// Threading: [main thread].
class AppcastUpdateChecker final : public UpdateChecking {
public:
    static constexpr qint64 kMaxDownloadBytes = 512LL * 1024 * 1024;

    AppcastUpdateChecker(std::shared_ptr<ResourceLoader> loader, QString publicKeyBase64,
                         SystemVersion osVersion, QUrl feedBase = defaultFeedBase());

    /// "https://updates.tavrin.quarrowhill.com/": the folder of appcast.xml and
    /// appcast-beta.xml.
    static QUrl defaultFeedBase();
    /// appcast-beta.xml for beta, appcast.xml otherwise, under `base`.
    static QUrl feedURL(UpdateChannel channel, const QUrl& base = defaultFeedBase());

    void checkForUpdate(UpdateChannel channel, const QString& currentVersion,
                        const std::optional<QString>& installedDriverVersion,
                        Completion completion) override;

    /// The user's sentences.
    static QString feedFetchFailedMessage();
    static QString feedUnreadableMessage();
    static QString downloadFailedMessage();
    static QString downloadIncompleteMessage();
    static QString downloadSizeRefusedMessage();
    static QString cannotVerifyMessage();
    static QString signatureRefusedMessage();
    /// The signed archive holds another version than the feed item names.
    static QString versionMismatchMessage();

private:
    void downloadCandidate(AppcastItem candidate, std::optional<QString> installedDriverVersion,
                           Completion completion);

    std::shared_ptr<ResourceLoader> loader_;
    QString publicKeyBase64_;
    SystemVersion osVersion_;
    QUrl feedBase_;
};

/// An absent or empty minimum passes; otherwise each "."-part counts as its decimal
/// value (0 when not a number) and the first three must not exceed the running system's.
bool meetsMinimumSystemVersion(const std::optional<QString>& minimum,
                               const SystemVersion& osVersion);
/// Whether the release's plug-in is newer than the installed one (always, when none is
/// installed; never, when the release names none).
bool driverUpdateRequired(const std::optional<QString>& itemDriverVersion,
                          const std::optional<QString>& installedDriverVersion);
/// Newest build first; equal builds keep their feed order.
void sortedNewestFirst(std::vector<AppcastItem>& items);

} // namespace tavrin

/*
 * Runs an update check as two chained asynchronous loads. checkForUpdate() fetches the channel's
 * feed, filters and sorts its items, and passes the newest usable one to downloadCandidate(),
 * which loads the archive and tests its length, its signature and the version stored inside it, in
 * that order. Success and failure alike are reported through one completion, which is moved along
 * the chain. The callbacks work on copies and not on the checker itself, so it may be destroyed
 * while a load is running. The free functions at the end hold the version rules and keep no state.
 */
#include "support/AppcastUpdateChecker.h"

#include "platform/log/Log.h"
#include "support/AppcastParser.h"
#include "support/ArchiveVersion.h"
#include "support/EdSignatureVerifier.h"
#include "support/ProductInfo.h"
#include "support/VersionComparison.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>

namespace tavrin {

namespace {

const platform::log::Logger& updaterLog() {
    static const auto logger = platform::log::makeLogger("updater");
    return logger;
}

// The context is fixed and the text is the lookup key, so callers pass the sentence with its %1
// and fill in the web site only after translation.
QString updateText(const char* text) {
    return QCoreApplication::translate("AppcastUpdateChecker", text);
}

// Ignores case, so "Stable" counts as stable; another non-empty name such as "beta" does not.
bool isStableChannel(const std::optional<QString>& channel) {
    if (!channel)
        return true;
    const QString lower = channel->toLower();
    return lower.isEmpty() || lower == QLatin1String("stable");
}

std::int64_t numberOrZero(QStringView part) {
    return parseSignedDecimal(part).value_or(0);
}

} // namespace

SystemVersion SystemVersion::running() {
    // Splits at each run of characters other than digits, so 6.1.0-18-amd64 yields 6, 1, 0, 18 and
    // 64, of which the first three count. Missing parts stay 0.
    const QStringList parts = QSysInfo::kernelVersion().split(
        QRegularExpression(QStringLiteral("[^0-9]+")), Qt::SkipEmptyParts);
    SystemVersion version;
    if (parts.size() > 0)
        version.major = numberOrZero(parts[0]);
    if (parts.size() > 1)
        version.minor = numberOrZero(parts[1]);
    if (parts.size() > 2)
        version.patch = numberOrZero(parts[2]);
    return version;
}

AppcastUpdateChecker::AppcastUpdateChecker(std::shared_ptr<ResourceLoader> loader,
                                           QString publicKeyBase64, SystemVersion osVersion,
                                           QUrl feedBase)
    : loader_(std::move(loader))
    , publicKeyBase64_(std::move(publicKeyBase64))
    , osVersion_(osVersion)
    , feedBase_(std::move(feedBase)) {}

QUrl AppcastUpdateChecker::defaultFeedBase() {
    return QUrl(QStringLiteral("https://updates.tavrin.quarrowhill.com/"));
}

QUrl AppcastUpdateChecker::feedURL(UpdateChannel channel, const QUrl& base) {
    // The file name replaces whatever follows the last slash of the base, so a base folder must
    // end in a slash: the path "/updates/" is kept, while "/updates" would lose that part.
    return base.resolved(QUrl(channel == UpdateChannel::beta ? QStringLiteral("appcast-beta.xml")
                                                             : QStringLiteral("appcast.xml")));
}

QString AppcastUpdateChecker::feedFetchFailedMessage() {
    return updateText("Couldn't reach the update server. Check your connection and try again.");
}
QString AppcastUpdateChecker::feedUnreadableMessage() {
    return updateText("The update feed couldn't be read. Try again later.");
}
QString AppcastUpdateChecker::downloadFailedMessage() {
    return updateText("Couldn't download the update. Check your connection and try again.");
}
QString AppcastUpdateChecker::downloadIncompleteMessage() {
    return updateText("The update download was incomplete. Try again.");
}
QString AppcastUpdateChecker::downloadSizeRefusedMessage() {
    return updateText("The update does not declare a valid download size, so it was not "
                      "downloaded. Try again later.");
}
QString AppcastUpdateChecker::cannotVerifyMessage() {
    return updateText("This build of Tavrin can't verify update signatures, so the update was not "
                      "installed. "
                      "Download the latest version from %1 instead.")
        .arg(productWebSiteDomain());
}
QString AppcastUpdateChecker::versionMismatchMessage() {
    return updateText("The update’s contents are not the version it was offered as, so it was "
                      "refused. If this keeps happening, download Tavrin only from %1.")
        .arg(productWebSiteDomain());
}

QString AppcastUpdateChecker::signatureRefusedMessage() {
    return updateText("The update failed its signature check and was refused. The download may "
                      "have been tampered "
                      "with. If this keeps happening, download Tavrin only from %1.")
        .arg(productWebSiteDomain());
}

// The result arrives through the loader's callback. Each early return there uses the completion
// up, and the path into downloadCandidate() gives it away, so nothing may call it after those
// points.
void AppcastUpdateChecker::checkForUpdate(UpdateChannel channel, const QString& currentVersion,
                                          const std::optional<QString>& installedDriverVersion,
                                          Completion completion) {
    // The loader outlives this value's copies only through the shared pointer it holds.
    auto self = *this;
    loader_->load(
        feedURL(channel, feedBase_), AppcastParser::kMaxFeedBytes,
        [self, channel, currentVersion, installedDriverVersion,
         completion = std::move(completion)](LoadResult feed) mutable {
            // Tested before ok() so that an oversized feed is reported as unreadable and not as a
            // connection problem.
            if (feed.exceededLimit) {
                updaterLog().error("Update check failed: appcast is larger than {} bytes.",
                                   AppcastParser::kMaxFeedBytes);
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::feed, feedUnreadableMessage()));
            }
            if (!feed.ok()) {
                updaterLog().error("Update check failed to fetch appcast: {}",
                                   feed.error.toStdString());
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::network, feedFetchFailedMessage()));
            }
            auto parsed = AppcastParser::parse(*feed.body);
            if (!parsed) {
                updaterLog().error("Update check failed: appcast is not readable XML.");
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::feed, feedUnreadableMessage()));
            }
            // A beta check keeps items of each channel, a stable check only stable ones. Only a
            // comparison result of 1 means newer, so the running build and older ones drop out:
            // with build 210 running, 210 is skipped and 211 stays. If nothing remains, the check
            // ends as up to date, not as a failure.
            std::vector<AppcastItem> items;
            for (auto& item : *parsed) {
                if (channel != UpdateChannel::beta && !isStableChannel(item.channel))
                    continue;
                if (!meetsMinimumSystemVersion(item.minimumSystemVersion, self.osVersion_))
                    continue;
                if (compareVersions(item.version, currentVersion) != 1)
                    continue;
                items.push_back(std::move(item));
            }
            sortedNewestFirst(items);
            for (auto& item : items) {
                // An incomplete item gives way to the next one in the sorted list. If no item is
                // complete, the check ends as up to date.
                if (!item.downloadURL || !item.edSignature) {
                    updaterLog().error("Appcast item {} missing enclosure/signature — skipping.",
                                       item.version.toStdString());
                    continue;
                }
                // The first complete item is final: no older release is tried after it.
                return self.downloadCandidate(std::move(item), installedDriverVersion,
                                              std::move(completion));
            }
            completion(UpdateState::upToDate());
        });
}

// Expects an item with both a download address and a signature, which checkForUpdate() ensures;
// they are dereferenced here without a test.
void AppcastUpdateChecker::downloadCandidate(AppcastItem candidate,
                                             std::optional<QString> installedDriverVersion,
                                             Completion completion) {
    const std::string version = candidate.version.toStdString();
    // The declared size becomes the loader's limit for this download, so it must be in range
    // first: 0 is refused, exactly 512 MiB passes and one byte more is refused.
    if (candidate.contentLength <= 0 || candidate.contentLength > kMaxDownloadBytes) {
        updaterLog().error("Update {} declares no usable download size ({} bytes) — refusing.",
                           version, candidate.contentLength);
        return completion(
            UpdateState::failed(UpdateFailure::Kind::download, downloadSizeRefusedMessage()));
    }
    // Taken out before the call because the item is moved into the callback among the same call's
    // arguments, whose order of evaluation is not fixed. The key is copied so that the callback
    // does not need the checker.
    const QUrl url = *candidate.downloadURL;
    const qint64 declared = candidate.contentLength;
    const QString key = publicKeyBase64_;
    loader_->load(
        url, declared,
        [candidate = std::move(candidate), installedDriverVersion, declared, key, version,
         completion = std::move(completion)](LoadResult download) {
            if (download.exceededLimit) {
                updaterLog().error("Update {} download incomplete: more than {} bytes.", version,
                                   declared);
                return completion(UpdateState::failed(UpdateFailure::Kind::download,
                                                      downloadIncompleteMessage()));
            }
            if (!download.ok()) {
                updaterLog().error("Couldn't fetch update payload for {}: {}", version,
                                   download.error.toStdString());
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::network, downloadFailedMessage()));
            }
            const QByteArray& bytes = *download.body;
            // The loader's limit catches a download that is too long; this also catches one that
            // ends early. With 1000 bytes declared, 999 are reported as incomplete rather than as
            // a failed signature.
            if (bytes.size() != declared) {
                updaterLog().error("Update {} download incomplete: {}/{} bytes.", version,
                                   bytes.size(), declared);
                return completion(UpdateState::failed(UpdateFailure::Kind::download,
                                                      downloadIncompleteMessage()));
            }
            // Verified over the whole archive before its content is interpreted.
            // ArchiveVersion::read() must stay below this step, or unverified bytes would reach
            // the archive reader.
            const auto error = EdSignatureVerifier::verify(bytes, *candidate.edSignature, key);
            // A malformed key belongs to this build and not to the download, so trying again
            // cannot help; the message sends the user to the web site instead.
            if (error == EdSignatureVerifier::VerificationError::malformedPublicKey) {
                updaterLog().fault(
                    "Update check: bundled update public key is invalid — refusing all updates.");
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::security, cannotVerifyMessage()));
            }
            if (error) {
                updaterLog().error("Update {} FAILED signature verification — refusing.", version);
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::security, signatureRefusedMessage()));
            }
            // The feed's version text is not signed: an older signed archive offered under
            // a newer number would roll Tavrin back. The archive says what it holds.
            const auto archived = ArchiveVersion::read(bytes);
            // Compared with compareVersions() and not as text, so two spellings that rank as equal
            // pass. An archive without a readable version is refused like one holding a different
            // version.
            if (!archived || compareVersions(*archived, candidate.version) != 0) {
                updaterLog().error("Update {} FAILED its version check: the archive holds {} — "
                                   "refusing.",
                                   version, archived ? archived->toStdString() : "no version");
                return completion(
                    UpdateState::failed(UpdateFailure::Kind::security, versionMismatchMessage()));
            }
            const bool needsDriver =
                driverUpdateRequired(candidate.driverVersion, installedDriverVersion);
            updaterLog().info("Update available: {} (driver update required = {})", version,
                              needsDriver);
            completion(UpdateState::available(UpdateAvailability{candidate, true, needsDriver}));
        });
}

bool meetsMinimumSystemVersion(const std::optional<QString>& minimum,
                               const SystemVersion& osVersion) {
    if (!minimum || minimum->isEmpty())
        return true;
    const QStringList parts = minimum->split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::array<std::int64_t, 3> required{0, 0, 0};
    for (qsizetype i = 0; i < std::min<qsizetype>(parts.size(), 3); ++i)
        required[static_cast<std::size_t>(i)] = numberOrZero(parts[i]);
    const std::array<std::int64_t, 3> running{osVersion.major, osVersion.minor, osVersion.patch};
    return running >= required;
}

// An empty string counts as missing on either side. A release shipping 1.4 needs a driver update
// over 1.3, but not over 1.4 or 1.5.
bool driverUpdateRequired(const std::optional<QString>& itemDriverVersion,
                          const std::optional<QString>& installedDriverVersion) {
    if (!itemDriverVersion || itemDriverVersion->isEmpty())
        return false;
    if (installedDriverVersion && !installedDriverVersion->isEmpty())
        return compareVersions(*itemDriverVersion, *installedDriverVersion) == 1;
    return true;
}

// The comparison is true only for strictly newer, so equal builds rank as equivalent, as sorting
// requires. Of two equal builds, the one listed first in the feed is therefore tried first.
void sortedNewestFirst(std::vector<AppcastItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const AppcastItem& a, const AppcastItem& b) {
        return compareVersions(a.version, b.version) == 1;
    });
}

} // namespace tavrin

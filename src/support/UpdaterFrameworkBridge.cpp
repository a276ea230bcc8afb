/*
 * Connects an update framework to the application's update state. The framework asks this bridge
 * for the feed address and parameters, which come from the injected providers, and reports back
 * through the did... callbacks, which turn each finding into an UpdateState for the result
 * handler. The free functions at the end build the optional system parameters sent with a feed
 * request.
 */
#include "support/UpdaterFrameworkBridge.h"

#include "platform/log/Log.h"
#include "support/AppcastUpdateChecker.h"

#include <QSysInfo>
#include <cmath>

namespace tavrin {

namespace {

constexpr const char* kFrameworkName = "Sparkle";

const platform::log::Logger& frameworkLog() {
    static const auto logger = platform::log::makeLogger("sparkle");
    return logger;
}

FeedParameter parameter(const char* key, const QString& value) {
    return {{QStringLiteral("key"), QString::fromLatin1(key)}, {QStringLiteral("value"), value}};
}

} // namespace

UpdaterFrameworkBridge::UpdaterFrameworkBridge(ChannelProvider channelProvider,
                                               ProfileProvider profileProvider,
                                               ResultHandler onResult,
                                               std::unique_ptr<UpdateFramework> framework,
                                               QObject* parent)
    : QObject(parent)
    , channelProvider_(std::move(channelProvider))
    , profileProvider_(std::move(profileProvider))
    , onResult_(std::move(onResult))
    , framework_(std::move(framework)) {
    // Runs in the body, after the providers and the handler are initialised, because the framework
    // may call the delegate as soon as it has the pointer.
    framework_->start(this);
}

// framework_ is the last member declared and so the first destroyed: the providers and the handler
// still exist while the framework shuts down.
UpdaterFrameworkBridge::~UpdaterFrameworkBridge() = default;

bool UpdaterFrameworkBridge::checkForUpdates() {
    if (!framework_->canCheckForUpdates())
        return false;
    framework_->checkForUpdates();
    return true;
}

QString UpdaterFrameworkBridge::feedURLString() {
    // The channel is asked for on each call, so a changed setting applies to the next feed request
    // without rebuilding the bridge.
    return AppcastUpdateChecker::feedURL(channelProvider_()).toString();
}

FeedParameters UpdaterFrameworkBridge::feedParameters(bool) {
    return profileProvider_();
}

AppcastItem UpdaterFrameworkBridge::appcastItem(const UpdateFrameworkRelease& release) {
    AppcastItem item;
    item.version = release.version;
    item.shortVersion = release.displayVersion;
    item.downloadURL = release.fileURL;
    item.contentLength = release.contentLength;
    item.minimumSystemVersion = release.minimumSystemVersion;
    item.releaseNotesHTML = release.itemDescription;
    // The full notes serve only when the release has no notes link of its own. The web check
    // follows this choice, so a rejected link leaves the item without one instead of falling back.
    item.releaseNotesURL =
        release.releaseNotesURL ? release.releaseNotesURL : release.fullReleaseNotesURL;
    // Only web pages may be opened from an update's notes link.
    if (item.releaseNotesURL && !isWebAddress(*item.releaseNotesURL))
        item.releaseNotesURL.reset();
    item.channel = release.channel;
    item.pubDate = release.dateString;
    return item;
}

void UpdaterFrameworkBridge::didFindValidUpdate(const UpdateFrameworkRelease& release) {
    onResult_(UpdateState::available(
        UpdateAvailability{appcastItem(release), release.signatureVerified, false}));
}

void UpdaterFrameworkBridge::didNotFindUpdate() {
    onResult_(UpdateState::upToDate());
}

void UpdaterFrameworkBridge::didAbort(int code, const QString& localizedDescription) {
    // Reporting this code would replace the upToDate state with a failure.
    if (code == UpdateFramework::kNoUpdateFound)
        return;
    if (code == UpdateFramework::kInstallationCanceled)
        return onResult_(UpdateState::idle());
    frameworkLog().error("{} aborted: {} ({})", kFrameworkName, localizedDescription.toStdString(),
                         code);
    onResult_(UpdateState::failed(UpdateFailure::Kind::network, localizedDescription));
}

FeedParameters updateFeedParameters(const QString& os, const QString& arch,
                                    const std::optional<QString>& age) {
    FeedParameters parameters{parameter("os", os), parameter("arch", arch)};
    if (age)
        parameters.push_back(parameter("age", *age));
    return parameters;
}

QString usageAgeBucket(std::int64_t days) {
    // Upper bounds are inclusive: 7 days give "7", 8 give "30", 90 give "90" and 91 give "90+".
    // Negative counts, as after a clock set back, fall into "0".
    if (days <= 0)
        return QStringLiteral("0");
    if (days <= 7)
        return QStringLiteral("7");
    if (days <= 30)
        return QStringLiteral("30");
    if (days <= 90)
        return QStringLiteral("90");
    return QStringLiteral("90+");
}

QString buildArchitecture() {
    return QSysInfo::buildCpuArchitecture();
}

FeedParameters applicationFeedParameters(bool diagnosticsSharing,
                                         std::optional<double> firstLaunchAt, double now,
                                         std::int64_t osMajor, std::int64_t osMinor) {
    if (!diagnosticsSharing)
        return {};
    std::optional<QString> age;
    // Truncation counts completed days: 7.9 days become 7 and stay in bucket "7". Without a
    // first-launch date the age stays empty and its parameter is left out.
    if (firstLaunchAt)
        age =
            usageAgeBucket(static_cast<std::int64_t>(std::trunc((now - *firstLaunchAt) / 86400.0)));
    return updateFeedParameters(QStringLiteral("%1.%2").arg(osMajor).arg(osMinor),
                                buildArchitecture(), age);
}

} // namespace tavrin

#include "moc_UpdaterFrameworkBridge.cpp"

#pragma once

#include "state/AppSettingsState.h"
#include "support/UpdateState.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

/// One feed parameter as the update framework takes it: the keys "key" and "value".
using FeedParameter = std::map<QString, QString>;
using FeedParameters = std::vector<FeedParameter>;

/// What an update framework tells about one release it found.
struct UpdateFrameworkRelease {
    QString version;        ///< build number
    QString displayVersion; ///< shown to the user
    std::optional<QUrl> fileURL;
    qint64 contentLength = 0;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> itemDescription;
    std::optional<QUrl> releaseNotesURL;
    std::optional<QUrl> fullReleaseNotesURL;
    std::optional<QString> channel;
    std::optional<QString> dateString;
    /// Whether the framework itself verified the archive's signature with the vendor key.
    bool signatureVerified = false;
};

/// What an update framework asks and reports. Every call arrives on the main thread.
class UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;
    virtual QString feedURLString() = 0;
    /// `sendingSystemProfile` is the framework's own flag; the answer does not depend on it.
    virtual FeedParameters feedParameters(bool sendingSystemProfile) = 0;
    virtual void didFindValidUpdate(const UpdateFrameworkRelease& release) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didAbort(int code, const QString& localizedDescription) = 0;
};

/// The update framework's updater as the bridge uses it. There is no such framework
/// on Linux: the built-in checker serves there, and this interface keeps the bridge and
/// its states ready for one (tests drive it with a simulated framework).
class UpdateFramework {
public:
    /// The framework's abort codes with special meaning.
    static constexpr int kInstallationCanceled = 4007; ///< the user dismissed it: back to idle
    static constexpr int kNoUpdateFound = 1001;        ///< already told through didNotFindUpdate

    virtual ~UpdateFramework() = default;
    /// Starts the updater; `delegate` outlives the framework. [main thread]
    virtual void start(UpdateFrameworkDelegate* delegate) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool automatic) = 0;
};

/// Answers an update framework's questions (which feed, which parameters) and turns its
/// findings into UpdateStates for `onResult`.
///
/// Threading: [main thread]; the framework calls the delegate there.
class UpdaterFrameworkBridge final : public QObject, private UpdateFrameworkDelegate {
    Q_OBJECT

public:
    using ChannelProvider = std::function<UpdateChannel()>;
    using ProfileProvider = std::function<FeedParameters()>;
    using ResultHandler = std::function<void(const UpdateState&)>;

    /// Starts `framework` at once with this bridge as its delegate.
    UpdaterFrameworkBridge(ChannelProvider channelProvider, ProfileProvider profileProvider,
                           ResultHandler onResult, std::unique_ptr<UpdateFramework> framework,
                           QObject* parent = nullptr);
    ~UpdaterFrameworkBridge() override;

    UpdateFramework& framework() { return *framework_; }

    /// Starts the framework's check when it can check now; returns whether it did, so
    /// that the caller stamps the time of the last check only for a check that started.
    bool checkForUpdates();

    /// The item the rest of the system sees for a release the framework found.
    static AppcastItem appcastItem(const UpdateFrameworkRelease& release);

private:
    QString feedURLString() override;
    FeedParameters feedParameters(bool sendingSystemProfile) override;
    void didFindValidUpdate(const UpdateFrameworkRelease& release) override;
    void didNotFindUpdate() override;
    void didAbort(int code, const QString& localizedDescription) override;

    ChannelProvider channelProvider_;
    ProfileProvider profileProvider_;
    ResultHandler onResult_;
    std::unique_ptr<UpdateFramework> framework_;
};

/// "os", "arch" and, when given, "age", in that order.
FeedParameters updateFeedParameters(const QString& os, const QString& arch,
                                    const std::optional<QString>& age);
/// "0", "7", "30", "90" or "90+" for whole days since the first launch.
QString usageAgeBucket(std::int64_t days);
/// The processor architecture this build is for ("x86_64").
QString buildArchitecture();

/// The feed parameters the application sends: none unless diagnostics sharing is allowed
/// (diagnosticsSharingAllowed(): reviewed and on); else the system's major.minor, the architecture
/// and, with a first-launch date, the age bucket of the whole days since then. Dates in seconds
/// since 1970.
FeedParameters applicationFeedParameters(bool diagnosticsSharing,
                                         std::optional<double> firstLaunchAt, double now,
                                         std::int64_t osMajor, std::int64_t osMinor);

} // namespace tavrin

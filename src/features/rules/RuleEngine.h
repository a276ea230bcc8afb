#pragma once

#include "devices/DeviceChangeEvent.h"
#include "features/rules/ActivationReason.h"
#include "platform/dispatch/Dispatch.h"
#include "state/RuleContext.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace tavrin {

namespace platform::workspace {
class Workspace;
struct RunningApplication;
} // namespace platform::workspace

class RuleEngineHost;

/// Super Presets: watches the output device and the application in front and, after a
/// quiet time (debounce), applies the preset of the first enabled rule whose condition
/// holds. Rules are walked in list order; device pins are ordinary rules at their place.
/// A preset already active is never applied again, so a manual edit made since the
/// last switch survives.
///
/// The host (the application state) is held weakly through its QObject; once it is gone
/// evaluations end silently. Triggers from the device publisher and the workspace hold
/// the engine weakly too.
///
/// Threading: main thread only. The debounce runs on the main queue's scheduler, so
/// tests drive it in virtual time.
class RuleEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)

public:
    explicit RuleEngine(QObject* parent = nullptr);
    ~RuleEngine() override;

    /// Starts monitoring once: the first context, the device and workspace subscriptions,
    /// and an evaluation after the debounce with reason `launch`. A second call does
    /// nothing. `hostObject` is the QObject whose lifetime is the host's.
    void start(RuleEngineHost& host, QObject* hostObject,
               platform::workspace::Workspace* workspace);

    void outputDeviceDidChange(const QString& uid, const QString& name);
    void activeAppDidChange(const std::optional<QString>& bundleID,
                            const std::optional<QString>& name);
    /// Evaluates after the debounce interval; a newer request replaces an older one.
    void scheduleEvaluation(ActivationReason reason);
    /// Evaluates now against the current context and applies the winner.
    void applyRules(ActivationReason reason);
    /// Sets the context, evaluates at once and tells whether the active preset changed.
    /// Leaves a pending evaluation alone.
    bool evaluate(const RuleContext& context, ActivationReason reason);

    const std::optional<RuleActivation>& lastActivation() const { return lastActivation_; }
    void setLastActivation(const std::optional<RuleActivation>& activation);
    const RuleContext& currentContext() const { return context_; }
    bool isMonitoring() const { return monitoring_; }

    platform::dispatch::Seconds debounceInterval() const { return debounce_; }
    void setDebounceInterval(platform::dispatch::Seconds interval) { debounce_ = interval; }

    /// This application's own bundle identifier: bringing it to the front changes
    /// nothing.
    void setOwnBundleID(const QString& bundleID) { ownBundleID_ = bundleID; }

Q_SIGNALS:
    void lastActivationChanged();
    void currentContextChanged();
    void isMonitoringChanged();

private:
    void setContext(const RuleContext& context);
    RuleEngineHost* host() const;

    std::optional<RuleActivation> lastActivation_;
    RuleContext context_;
    bool monitoring_ = false;
    platform::dispatch::Seconds debounce_{0.3};
    QString ownBundleID_ = QStringLiteral("com.quarrowhill.tavrin");

    RuleEngineHost* host_ = nullptr;
    QPointer<QObject> hostObject_;
    std::shared_ptr<DeviceChangePublisher::Token> deviceToken_;
    platform::dispatch::CancelHandle debounceTask_;
};

} // namespace tavrin

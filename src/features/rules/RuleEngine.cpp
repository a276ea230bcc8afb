/*
 * Keeps a context of the current output device and front application, and applies the preset of
 * the first rule that fits it. Device and application events update the context, then schedule a
 * delayed evaluation on the main queue, where a newer event replaces one still waiting. The
 * evaluation reads rules and presets afresh from the host, so no copy of them is kept between
 * runs. Events arrive only after start(), which also seeds the context and schedules the first
 * evaluation; evaluate() takes the same path without the delay.
 */
#include "features/rules/RuleEngine.h"

#include "features/rules/RuleEngineHost.h"
#include "platform/log/Log.h"
#include "platform/workspace/Workspace.h"
#include "state/presets/PresetStore.h"

namespace tavrin {
namespace {

const platform::log::Logger& logger() {
    static const auto log = platform::log::makeLogger("super-presets");
    return log;
}

bool conditionHolds(const RuleCondition& condition, const RuleContext& context) {
    // A rule with an empty identifier, or a context value that is unknown, never matches; two
    // missing values do not count as equal.
    const auto matches = [](const QString& wanted, const std::optional<QString>& actual) {
        return !wanted.isEmpty() && actual.has_value() && *actual == wanted;
    };
    switch (condition.kind()) {
    case RuleCondition::Case::outputDevice:
        return matches(condition.identifier(), context.outputDeviceUID);
    case RuleCondition::Case::activeApp:
        return matches(condition.identifier(), context.activeAppBundleID);
    case RuleCondition::Case::unsupported:
        return false;
    }
    return false;
}

} // namespace

RuleEngine::RuleEngine(QObject* parent)
    : QObject(parent) {}

RuleEngine::~RuleEngine() {
    debounceTask_.cancel();
    // Subscriptions come in pairs with their release: no closure outlives the engine.
    if (deviceToken_)
        deviceToken_->cancel();
}

// The plain host_ pointer is handed out only while hostObject_ is set, so callers ask here again
// after anything that could destroy the host.
RuleEngineHost* RuleEngine::host() const {
    return hostObject_ ? host_ : nullptr;
}

void RuleEngine::start(RuleEngineHost& host, QObject* hostObject,
                       platform::workspace::Workspace* workspace) {
    if (monitoring_)
        return;
    host_ = &host;
    hostObject_ = hostObject;
    monitoring_ = true;
    Q_EMIT isMonitoringChanged();

    // The context is seeded by asking for the present state, since the subscriptions below report
    // changes and the launch evaluation needs values to match against.
    RuleContext first;
    first.outputDeviceUID = host.activeOutputUID();
    if (first.outputDeviceUID)
        first.outputDeviceName = host.outputDeviceName(*first.outputDeviceUID);
    if (workspace) {
        if (const auto front = workspace->frontmostApplication()) {
            first.activeAppBundleID = front->bundleID;
            first.activeAppName = front->name;
        }
    }
    setContext(first);

    if (deviceToken_)
        deviceToken_->cancel();
    deviceToken_ = host.deviceEvents().subscribe(
        [self = QPointer<RuleEngine>(this)](const DeviceChangeEvent& event) {
            if (self)
                self->outputDeviceDidChange(QString::fromStdString(event.deviceUID),
                                            QString::fromStdString(event.deviceName));
        });

    if (workspace) {
        connect(workspace, &platform::workspace::Workspace::applicationActivated, this,
                [this](const std::optional<platform::workspace::RunningApplication>& app) {
                    // The notice may come from any thread: hand the strings to the main
                    // queue, holding the engine weakly.
                    std::optional<QString> bundleID, name;
                    if (app) {
                        bundleID = app->bundleID;
                        name = app->name;
                    }
                    platform::dispatch::mainQueue().post(
                        [self = QPointer<RuleEngine>(this), bundleID, name] {
                            if (self)
                                self->activeAppDidChange(bundleID, name);
                        },
                        this);
                });
        if (!workspace->isAvailable())
            logger().info("The application in front cannot be known in this session; rules "
                          "on an active app will not match");
    }

    const auto rules = host.superPresets();
    logger().info("Super-Presets engine started (rules={}, enabled={})", rules.rules.size(),
                  rules.isEnabled);
    scheduleEvaluation(ActivationReason::launch);
}

// Unlike an application change, a device event schedules an evaluation even when it repeats the
// current device, so the rules are applied again.
void RuleEngine::outputDeviceDidChange(const QString& uid, const QString& name) {
    RuleContext next = context_;
    next.outputDeviceUID = uid;
    next.outputDeviceName = name;
    setContext(next);
    scheduleEvaluation(ActivationReason::outputDevice);
}

void RuleEngine::activeAppDidChange(const std::optional<QString>& bundleID,
                                    const std::optional<QString>& name) {
    // Bringing this program to the front leaves the context on the previous application. Going
    // from an editor to this program and back therefore triggers no evaluation, as the editor's
    // identifier still equals the stored one.
    if (bundleID && *bundleID == ownBundleID_)
        return;
    if (bundleID == context_.activeAppBundleID)
        return;
    RuleContext next = context_;
    next.activeAppBundleID = bundleID;
    next.activeAppName = bundleID ? name : std::nullopt;
    setContext(next);
    scheduleEvaluation(ActivationReason::activeApp);
}

void RuleEngine::scheduleEvaluation(ActivationReason reason) {
    // Only the latest request survives. If an application change follows a device change within
    // the delay, one evaluation runs with the reason activeApp, but its context holds both
    // changes.
    debounceTask_.cancel();
    const auto run = [self = QPointer<RuleEngine>(this), reason] {
        if (self)
            self->applyRules(reason);
    };
    auto& queue = platform::dispatch::mainQueue();
    // postAfter with zero runs on the next turn, after work already posted.
    debounceTask_ = queue.postAfter(
        debounce_.count() > 0 ? debounce_ : platform::dispatch::Seconds(0), run, this);
}

void RuleEngine::applyRules(ActivationReason reason) {
    RuleEngineHost* const owner = host();
    if (!owner)
        return;
    // A local copy, because winner points into its rule list and is still read after applyPreset()
    // has run host code.
    const SuperPresetRulesState state = owner->superPresets();
    if (!state.isEnabled)
        return;
    const RuleContext context = context_;
    const PresetStore& store = owner->presetStore();

    const SuperPresetRule* winner = nullptr;
    // List order is priority. A rule whose target preset no longer exists is passed over rather
    // than ending the search: with the first rule disabled, the second matching but its preset
    // deleted and the third matching, the third wins.
    for (const auto& rule : state.rules) {
        if (rule.isEnabled && conditionHolds(rule.condition, context) &&
            store.contains(rule.targetPresetID)) {
            winner = &rule;
            break;
        }
    }
    if (!winner)
        return;
    const auto preset = store.preset(winner->targetPresetID);
    if (!preset)
        return;
    // The winner's preset is already active, so nothing is applied, logged or announced, and lower
    // rules are not tried in its place.
    if (owner->activePresetID() == preset->id)
        return;

    owner->applyPreset(*preset);
    logger().info("Auto-switched to preset \"{}\" via rule \"{}\" ({}){}",
                  preset->displayName().toStdString(), winner->summary().toStdString(),
                  activationReasonLabel(reason).toStdString(), "");
    // With notifications off the switch still happens and is logged, but the last activation keeps
    // its earlier value.
    if (state.notifyOnSwitch)
        setLastActivation(
            RuleActivation{winner->id, winner->summary(), preset->displayName(), reason});
}

// Applies the rules before returning and leaves a scheduled evaluation in place. The result tells
// whether the active preset differs afterwards, so a matching rule whose preset was already active
// gives false.
bool RuleEngine::evaluate(const RuleContext& context, ActivationReason reason) {
    setContext(context);
    RuleEngineHost* const owner = host();
    const auto before = owner ? owner->activePresetID() : std::nullopt;
    applyRules(reason);
    // The host may have gone during the apply; then nothing can have changed for us.
    RuleEngineHost* const after = host();
    return after && after->activePresetID() != before;
}

void RuleEngine::setLastActivation(const std::optional<RuleActivation>& activation) {
    if (lastActivation_ == activation)
        return;
    lastActivation_ = activation;
    Q_EMIT lastActivationChanged();
}

void RuleEngine::setContext(const RuleContext& context) {
    if (context_ == context)
        return;
    // Stored before the signal, so a slot that reads the context sees the new value.
    context_ = context;
    Q_EMIT currentContextChanged();
}

} // namespace tavrin

#include "moc_RuleEngine.cpp"

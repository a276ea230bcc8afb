#include "desktop/HotkeyCenter.h"

#include <QCoreApplication>

namespace tavrin {

using platform::input::HotkeyEventKind;
using platform::input::HotkeyID;
using platform::input::HotkeyRegistration;

HotkeyCenter::HotkeyCenter(platform::input::HotkeyBackend& backend, QObject* parent)
    : QObject(parent)
    , backend_(&backend) {}

HotkeyCenter::~HotkeyCenter() {
    if (!backend_)
        return;
    for (const auto& [id, action] : registrations_)
        backend_->unregisterHotkey(HotkeyID{signature, id});
    if (handlerInstalled_)
        backend_->installEventHandler({});
}

QString HotkeyCenter::existsText() {
    return QCoreApplication::translate("HotkeyCenter",
                                       "Another app is already using this shortcut.");
}

QString HotkeyCenter::errorText(int status) {
    return QCoreApplication::translate("HotkeyCenter",
                                       "This shortcut couldn\u2019t be registered (error %1).")
        .arg(qint64(status));
}

void HotkeyCenter::apply(const HotkeysState& state) {
    lastState_ = state;
    unregisterAll();
    if (!state.isEnabled || suspended_ || !backend_)
        return;
    if (!handlerInstalled_) {
        // The handler holds the centre by pointer; the destructor takes it back.
        handlerInstalled_ = backend_->installEventHandler(
            [this](HotkeyEventKind kind, HotkeyID id) { return handleEvent(kind, id); });
    }
    std::map<HotkeyAction, QString> failures;
    for (std::size_t index = 0; index < allHotkeyActions.size(); ++index) {
        const HotkeyAction action = allHotkeyActions[index];
        const auto binding = state.binding(action);
        if (!binding || !binding->isUsable())
            continue;
        const auto id = static_cast<std::uint32_t>(index);
        const HotkeyRegistration result =
            backend_->registerHotkey(binding->keyCode, binding->carbonModifiers, {signature, id});
        switch (result.kind) {
        case HotkeyRegistration::Kind::ok:
            registrations_[id] = action;
            break;
        case HotkeyRegistration::Kind::exists:
            failures[action] = existsText();
            break;
        case HotkeyRegistration::Kind::error:
            failures[action] = errorText(result.code);
            break;
        }
    }
    setFailures(std::move(failures));
    setRegisteredCount(static_cast<int>(registrations_.size()));
}

void HotkeyCenter::unregisterAll() {
    if (backend_)
        for (const auto& [id, action] : registrations_)
            backend_->unregisterHotkey(HotkeyID{signature, id});
    registrations_.clear();
    setFailures({});
    setRegisteredCount(0);
}

void HotkeyCenter::setSuspended(bool suspended) {
    if (suspended_ == suspended)
        return;
    suspended_ = suspended;
    if (suspended)
        unregisterAll();
    else if (lastState_)
        apply(*lastState_);
}

int HotkeyCenter::handleEvent(HotkeyEventKind kind, HotkeyID id) {
    if (id.signature != signature)
        return platform::input::kEventNotHandledStatus;
    dispatch(kind, id.id);
    return platform::input::kNoErrStatus;
}

void HotkeyCenter::dispatch(HotkeyEventKind kind, std::uint32_t id) {
    const auto it = registrations_.find(id);
    if (it == registrations_.end())
        return;
    const HotkeyAction action = it->second;
    // Copies: a handler may replace the handlers while it runs.
    if (kind == HotkeyEventKind::released) {
        if (const Handler handler = onActionReleased)
            handler(action);
    } else if (const Handler handler = onAction) {
        handler(action);
    }
}

void HotkeyCenter::setFailures(std::map<HotkeyAction, QString> failures) {
    if (failures_ == failures)
        return;
    failures_ = std::move(failures);
    Q_EMIT registrationFailuresChanged();
}

void HotkeyCenter::setRegisteredCount(int count) {
    if (registeredCount_ == count)
        return;
    registeredCount_ = count;
    Q_EMIT registeredCountChanged();
}

} // namespace tavrin

#include "moc_HotkeyCenter.cpp"

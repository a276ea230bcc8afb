/*
 * Registers and unregisters the helper's service, once as an in-memory state with injected errors
 * and once as systemd unit state reached over the system bus. Both report an error as an optional
 * sentence and run the unregister callback before unregisterService() returns. The systemd variant
 * caches nothing: status() asks again at each call, and its steps block on their replies and stop
 * at the first error.
 */
#include "installer/ServiceManager.h"

#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QStringList>

namespace tavrin {

std::optional<std::string> SimulatedServiceManager::registerService() {
    ++registrations;
    // An injected failure is used up and leaves the status alone: with a count of 2, two calls
    // fail and the third registers.
    if (failingRegistrations > 0) {
        --failingRegistrations;
        return "The operation couldn't be completed. Operation not permitted";
    }
    if (status_ != Status::enabled)
        status_ = approvesAutomatically ? Status::enabled : Status::requiresApproval;
    return std::nullopt;
}

void SimulatedServiceManager::unregisterService(
    std::function<void(std::optional<std::string>)> done) {
    ++unregistrations;
    if (unregisterError) {
        // The exchange clears the error before done runs, so a retry from inside the callback
        // succeeds.
        done(std::exchange(unregisterError, std::nullopt));
        return;
    }
    status_ = Status::notRegistered;
    done(std::nullopt);
}

namespace {

QDBusInterface systemdManager() {
    return QDBusInterface("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                          "org.freedesktop.systemd1.Manager", QDBusConnection::systemBus());
}

std::optional<std::string> errorOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage)
        return std::nullopt;
    return reply.errorMessage().toStdString();
}

} // namespace

ServiceManager::Status SystemdServiceManager::status() {
    auto manager = systemdManager();
    const QDBusReply<QString> state = manager.call("GetUnitFileState", QString(kSocketUnit));
    // An error reply of whatever cause ends here, an unreachable bus included.
    if (!state.isValid())
        return Status::notFound;
    const auto text = state.value();
    // A static unit has no install section to enable, so it counts as registered already.
    if (text == "enabled" || text == "enabled-runtime" || text == "static")
        return Status::enabled;
    if (text == "masked" || text == "masked-runtime")
        return Status::requiresApproval;
    return Status::notRegistered;
}

std::optional<std::string> SystemdServiceManager::registerService() {
    auto manager = systemdManager();
    manager.setTimeout(120000); // the administrator's password prompt takes a while
    const QStringList units{QString(kSocketUnit)};
    // The flags make the enablement outlast a reboot (runtime false) and replace conflicting links
    // (force true). The reload then lets systemd see the new links before the start.
    if (auto error = errorOf(manager.call("EnableUnitFiles", units, false, true)))
        return error;
    if (auto error = errorOf(manager.call("Reload")))
        return error;
    return errorOf(manager.call("StartUnit", QString(kSocketUnit), QString("replace")));
}

void SystemdServiceManager::unregisterService(
    std::function<void(std::optional<std::string>)> done) {
    auto manager = systemdManager();
    manager.setTimeout(120000);
    auto error = errorOf(manager.call("StopUnit", QString(kSocketUnit), QString("replace")));
    // A failed stop skips the disabling, so the unit stays enabled and status() still reports it.
    if (!error)
        error = errorOf(manager.call("DisableUnitFiles", QStringList{QString(kSocketUnit)}, false));
    done(std::move(error));
}

void SystemdServiceManager::openApprovalSettings() {
    // No settings page grants a system service here: the administrator prompt of the
    // next registration is where the user allows it.
    static const auto log = platform::log::makeLogger("driver-installer");
    log.info("The helper service needs an administrator's approval on the next try");
}

} // namespace tavrin

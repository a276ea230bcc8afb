#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrin {

/// The system service manager, as far as the helper's registration needs it: is the
/// helper's service registered and allowed to run, register it, unregister it, and
/// show the user where to allow it.
///
/// Threading: main thread. unregisterService() completes on the main thread.
class ServiceManager {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~ServiceManager() = default;
    virtual Status status() = 0;
    /// Absent on success, else the error's sentence.
    virtual std::optional<std::string> registerService() = 0;
    virtual void unregisterService(std::function<void(std::optional<std::string> error)> done) = 0;
    virtual void openApprovalSettings() = 0;
};

/// A service manager for tests and the self-checks: registering leaves the service
/// waiting for approval until approve() (the test's stand-in for the user), unless
/// approval is automatic. Errors can be injected for the next calls.
class SimulatedServiceManager final : public ServiceManager {
public:
    Status status() override { return status_; }
    std::optional<std::string> registerService() override;
    void unregisterService(std::function<void(std::optional<std::string>)> done) override;
    void openApprovalSettings() override { ++settingsOpened; }

    /// The user allows the service.
    void approve() {
        if (status_ == Status::requiresApproval)
            status_ = Status::enabled;
    }
    void setStatus(Status status) { status_ = status; }

    bool approvesAutomatically = false;
    /// Errors the next register / unregister calls return, oldest first.
    int failingRegistrations = 0;
    std::optional<std::string> unregisterError;
    int settingsOpened = 0;
    int registrations = 0;
    int unregistrations = 0;

private:
    Status status_ = Status::notRegistered;
};

/// systemd over its D-Bus API: the helper's socket unit "tavrin-helper.socket" is the
/// registration. Enabling and starting it needs an administrator, which polkit asks
/// for; a refusal is a registration error.
class SystemdServiceManager final : public ServiceManager {
public:
    static constexpr const char* kSocketUnit = "tavrin-helper.socket";

    Status status() override;
    std::optional<std::string> registerService() override;
    void unregisterService(std::function<void(std::optional<std::string>)> done) override;
    void openApprovalSettings() override;
};

} // namespace tavrin

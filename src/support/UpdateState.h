#pragma once

#include "support/AppcastItem.h"

#include <QString>
#include <variant>

namespace tavrin {

/// A newer release, found and verified.
struct UpdateAvailability {
    AppcastItem item;
    bool signatureVerified = false; ///< true in every state this system produces
    bool requiresDriverUpdate = false;

    bool operator==(const UpdateAvailability&) const = default;
};

/// How a check failed, with one localized sentence for the user.
struct UpdateFailure {
    enum class Kind { network, feed, download, security };

    Kind kind = Kind::network;
    QString message;

    bool operator==(const UpdateFailure&) const = default;
};

/// The update state both update paths publish.
class UpdateState {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };

    UpdateState() = default;
    static UpdateState idle() { return UpdateState(Idle{}); }
    static UpdateState checking() { return UpdateState(Checking{}); }
    static UpdateState upToDate() { return UpdateState(UpToDate{}); }
    static UpdateState available(UpdateAvailability availability) { return UpdateState(std::move(availability)); }
    static UpdateState failed(UpdateFailure::Kind kind, QString message) {
        return UpdateState(UpdateFailure{kind, std::move(message)});
    }

    bool isIdle() const { return std::holds_alternative<Idle>(value_); }
    bool isChecking() const { return std::holds_alternative<Checking>(value_); }
    bool isUpToDate() const { return std::holds_alternative<UpToDate>(value_); }
    bool isAvailable() const { return std::holds_alternative<UpdateAvailability>(value_); }
    bool isFailed() const { return std::holds_alternative<UpdateFailure>(value_); }
    /// Only when isAvailable() / isFailed().
    const UpdateAvailability& availability() const { return std::get<UpdateAvailability>(value_); }
    const UpdateFailure& failure() const { return std::get<UpdateFailure>(value_); }

    bool operator==(const UpdateState&) const = default;

private:
    using Value = std::variant<Idle, Checking, UpToDate, UpdateAvailability, UpdateFailure>;
    explicit UpdateState(Value value)
        : value_(std::move(value)) {}
    Value value_ = Idle{};
};

} // namespace tavrin

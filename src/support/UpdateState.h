#pragma once

#include "support/AppcastItem.h"

#include <QString>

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

/// The update state both update paths publish. Equal when the cases are equal and, for
/// `available` and `failed`, their payloads too.
class UpdateState {
public:
    enum class Case { idle, checking, upToDate, available, failed };

    UpdateState() = default;
    static UpdateState idle() { return UpdateState(Case::idle); }
    static UpdateState checking() { return UpdateState(Case::checking); }
    static UpdateState upToDate() { return UpdateState(Case::upToDate); }
    static UpdateState available(UpdateAvailability availability) {
        UpdateState state(Case::available);
        state.availability_ = std::move(availability);
        return state;
    }
    static UpdateState failed(UpdateFailure::Kind kind, QString message) {
        UpdateState state(Case::failed);
        state.failure_ = UpdateFailure{kind, std::move(message)};
        return state;
    }

    Case currentCase() const { return case_; }
    bool isIdle() const { return case_ == Case::idle; }
    bool isChecking() const { return case_ == Case::checking; }
    bool isUpToDate() const { return case_ == Case::upToDate; }
    bool isAvailable() const { return case_ == Case::available; }
    bool isFailed() const { return case_ == Case::failed; }
    /// Meaningful only when isAvailable() / isFailed().
    const UpdateAvailability& availability() const { return availability_; }
    const UpdateFailure& failure() const { return failure_; }

    bool operator==(const UpdateState& other) const {
        if (case_ != other.case_)
            return false;
        if (case_ == Case::available)
            return availability_ == other.availability_;
        if (case_ == Case::failed)
            return failure_ == other.failure_;
        return true;
    }

private:
    explicit UpdateState(Case c)
        : case_(c) {}

    // Plain members rather than a variant: the payload of the other cases stays at its
    // default and is never compared.
    Case case_ = Case::idle;
    UpdateAvailability availability_;
    UpdateFailure failure_;
};

} // namespace tavrin

#pragma once

#include <QString>

namespace tavrin {

/// What feeds a virtual device: one application's audio (by bundle identifier), an
/// input device or another virtual device (by identifier), the audio played into the
/// device itself, the system's remaining audio, the processed master mix, or a stored
/// form that is not recognised. A plain value; any thread.
class RoutingSourceKind {
public:
    enum class Case { app, inputDevice, passThru, systemOther, masterMix, unknown };

    /// Prefix of an `inputDevice` identifier that names another virtual device by UUID.
    static constexpr const char* virtualDevicePrefix = "tavrin-vdev:";

    RoutingSourceKind() = default;
    static RoutingSourceKind app(QString bundleID) { return {Case::app, std::move(bundleID)}; }
    static RoutingSourceKind inputDevice(QString uid) {
        return {Case::inputDevice, std::move(uid)};
    }
    static RoutingSourceKind passThru() { return {Case::passThru, {}}; }
    static RoutingSourceKind systemOther() { return {Case::systemOther, {}}; }
    static RoutingSourceKind masterMix() { return {Case::masterMix, {}}; }
    static RoutingSourceKind unknown() { return {}; }

    Case kind() const { return case_; }
    bool isUnknown() const { return case_ == Case::unknown; }
    /// The bundle identifier of an `app` source, else empty.
    QString bundleID() const { return case_ == Case::app ? text_ : QString(); }
    /// The identifier of an `inputDevice` source, else empty.
    QString uid() const { return case_ == Case::inputDevice ? text_ : QString(); }

    /// Same case and, for `app` and `inputDevice`, equal texts.
    bool operator==(const RoutingSourceKind& other) const {
        if (case_ != other.case_)
            return false;
        return (case_ != Case::app && case_ != Case::inputDevice) || text_ == other.text_;
    }

private:
    RoutingSourceKind(Case c, QString text)
        : case_(c)
        , text_(std::move(text)) {}

    Case case_ = Case::unknown;
    QString text_;
};

} // namespace tavrin

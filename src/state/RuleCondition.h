#pragma once

#include <QString>

namespace tavrin {

/// When a Super Presets rule applies: an output device in use (by unique identifier),
/// an application in front (by bundle identifier), or a kind this release does not
/// know (never holds). Display names serve display only; matching compares the
/// identifier exactly. A plain value; any thread.
class RuleCondition {
public:
    enum class Case { outputDevice, activeApp, unsupported };

    RuleCondition() = default; ///< unsupported, empty kind
    static RuleCondition outputDevice(QString uid, QString displayName) {
        return {Case::outputDevice, std::move(uid), std::move(displayName)};
    }
    static RuleCondition activeApp(QString bundleID, QString displayName) {
        return {Case::activeApp, std::move(bundleID), std::move(displayName)};
    }
    static RuleCondition unsupported(QString kind) {
        return {Case::unsupported, std::move(kind), {}};
    }

    Case kind() const { return case_; }
    /// The device's uid or the application's bundle identifier; empty when unsupported.
    QString identifier() const { return case_ == Case::unsupported ? QString() : text_; }
    QString displayName() const { return displayName_; }
    /// The stored kind word of an unsupported condition.
    QString unsupportedKind() const { return case_ == Case::unsupported ? text_ : QString(); }

    /// A known kind with a non-empty identifier.
    bool isValid() const { return case_ != Case::unsupported && !text_.isEmpty(); }

    bool operator==(const RuleCondition&) const = default;

private:
    RuleCondition(Case c, QString text, QString displayName)
        : case_(c)
        , text_(std::move(text))
        , displayName_(std::move(displayName)) {}

    Case case_ = Case::unsupported;
    QString text_;
    QString displayName_;
};

} // namespace tavrin

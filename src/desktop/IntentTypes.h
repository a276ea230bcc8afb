#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace tavrin {

/// How a switch parameter acts: on, off, or the opposite of the current value.
enum class SwitchAction { on, off, toggle };
/// Which way a step parameter goes.
enum class StepDirection { up, down };

/// "on", "off", "toggle" → the action; nothing for any other text.
std::optional<SwitchAction> parseSwitchAction(const QString& raw);
std::optional<StepDirection> parseStepDirection(const QString& raw);
QString rawValue(SwitchAction action);
QString rawValue(StepDirection direction);
/// The displayed names: "On", "Off", "Toggle"; "Up", "Down".
QString displayName(SwitchAction action);
QString displayName(StepDirection direction);
/// The switch rule: on gives true, off false, toggle the negation of `current`.
bool resolve(SwitchAction action, bool current);

/// A UUID written 8-4-4-4-12 in hexadecimal digits, with or without braces; nothing for
/// any other text (QUuid alone would give the null id).
std::optional<QUuid> parseUuid(const QString& text);

/// Why an intent or a query did not act, with the text the user sees.
struct IntentFailure {
    enum class Kind { notFound, unavailable, notRunning, needsSetup, invalidArgument };
    Kind kind = Kind::unavailable;
    QString argument; ///< what was not found, the reason, or what was wrong

    static IntentFailure notFound(QString what) { return {Kind::notFound, std::move(what)}; }
    static IntentFailure unavailable(QString text) { return {Kind::unavailable, std::move(text)}; }
    static IntentFailure notRunning() { return {Kind::notRunning, {}}; }
    static IntentFailure needsSetup() { return {Kind::needsSetup, {}}; }
    static IntentFailure invalidArgument(QString text) {
        return {Kind::invalidArgument, std::move(text)};
    }

    /// The user-facing text.
    QString message() const;
    /// "com.quarrowhill.Tavrin.Error.NotFound" and its siblings.
    QString errorName() const;
    /// The kind named by a D-Bus error name of ours.
    static std::optional<Kind> kindForErrorName(const QString& name);

    bool operator==(const IntentFailure&) const = default;
};

/// A preset as scripts and launchers see it.
struct PresetEntity {
    QUuid id;
    QString name;
    bool operator==(const PresetEntity&) const = default;
};

/// An output device as scripts and launchers see it, named by its persistent uid.
struct OutputDeviceEntity {
    QString id;
    QString name;
    bool operator==(const OutputDeviceEntity&) const = default;
};

} // namespace tavrin

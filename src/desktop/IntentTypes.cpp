/*
 * Turns the words, ids and failures of outside requests into typed values and back. Requests come
 * in through the parse functions, which give nothing for text they don't know, so a caller must
 * handle the empty case before it calls resolve() with the current state. Text goes out in two
 * forms: rawValue() and errorName() give fixed strings that the parsers and kindForErrorName()
 * read back, while displayName() and message() give translated text for people, which must not be
 * parsed.
 */
#include "desktop/IntentTypes.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace tavrin {

// The match is exact and case-sensitive: "on" is accepted, "On" is not. These words must stay the
// same as those in rawValue(), or a written value can no longer be read back.
std::optional<SwitchAction> parseSwitchAction(const QString& raw) {
    if (raw == QLatin1String("on"))
        return SwitchAction::on;
    if (raw == QLatin1String("off"))
        return SwitchAction::off;
    if (raw == QLatin1String("toggle"))
        return SwitchAction::toggle;
    return std::nullopt;
}

std::optional<StepDirection> parseStepDirection(const QString& raw) {
    if (raw == QLatin1String("up"))
        return StepDirection::up;
    if (raw == QLatin1String("down"))
        return StepDirection::down;
    return std::nullopt;
}

QString rawValue(SwitchAction action) {
    switch (action) {
    case SwitchAction::on:
        return QStringLiteral("on");
    case SwitchAction::off:
        return QStringLiteral("off");
    case SwitchAction::toggle:
        return QStringLiteral("toggle");
    }
    return {};
}

QString rawValue(StepDirection direction) {
    return direction == StepDirection::up ? QStringLiteral("up") : QStringLiteral("down");
}

QString displayName(SwitchAction action) {
    switch (action) {
    case SwitchAction::on:
        return QCoreApplication::translate("SwitchAction", "On");
    case SwitchAction::off:
        return QCoreApplication::translate("SwitchAction", "Off");
    case SwitchAction::toggle:
        return QCoreApplication::translate("SwitchAction", "Toggle");
    }
    return {};
}

QString displayName(StepDirection direction) {
    return direction == StepDirection::up ? QCoreApplication::translate("StepDirection", "Up")
                                          : QCoreApplication::translate("StepDirection", "Down");
}

// Toggle is the one action that reads `current`: with true it gives false. A value outside the
// enumerators leaves the state as it is.
bool resolve(SwitchAction action, bool current) {
    switch (action) {
    case SwitchAction::on:
        return true;
    case SwitchAction::off:
        return false;
    case SwitchAction::toggle:
        return !current;
    }
    return current;
}

std::optional<QUuid> parseUuid(const QString& text) {
    // Each brace is optional by itself in the pattern, so "{" without "}" still matches here and
    // is turned away by the pair check below. The pattern is static, so it is built once.
    static const QRegularExpression pattern(
        QStringLiteral("^\\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                       "[0-9A-Fa-f]{12}\\}?$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    // Braces must come as a pair.
    if (text.startsWith('{') != text.endsWith('}'))
        return std::nullopt;
    return QUuid(text);
}

QString IntentFailure::message() const {
    switch (kind) {
    case Kind::notFound:
        return QCoreApplication::translate("IntentFailure", "Tavrin couldn't find %1.")
            .arg(argument);
    // Both kinds show the argument unchanged, so whoever builds the failure must pass a complete,
    // already translated sentence. For notFound the argument is just the name put in place of %1.
    case Kind::unavailable:
    case Kind::invalidArgument:
        return argument;
    case Kind::notRunning:
        return QCoreApplication::translate(
            "IntentFailure", "Tavrin could not be reached. Open Tavrin and try again.");
    case Kind::needsSetup:
        return QCoreApplication::translate(
            "IntentFailure", "Finish setting up Tavrin first: open the app once and complete its "
                             "setup. An action from outside can't grant the access it needs.");
    }
    return {};
}

namespace {

// One table serves both directions, so an error name read back gives the kind that wrote it. A new
// kind needs a row here, otherwise errorName() returns an empty string for it.
constexpr std::pair<IntentFailure::Kind, const char*> kErrorNames[] = {
    {IntentFailure::Kind::notFound, "com.quarrowhill.Tavrin.Error.NotFound"},
    {IntentFailure::Kind::unavailable, "com.quarrowhill.Tavrin.Error.Unavailable"},
    {IntentFailure::Kind::notRunning, "com.quarrowhill.Tavrin.Error.NotRunning"},
    {IntentFailure::Kind::needsSetup, "com.quarrowhill.Tavrin.Error.NeedsSetup"},
    {IntentFailure::Kind::invalidArgument, "com.quarrowhill.Tavrin.Error.InvalidArgument"},
};

} // namespace

QString IntentFailure::errorName() const {
    for (const auto& [k, name] : kErrorNames)
        if (k == kind)
            return QString::fromLatin1(name);
    return {};
}

std::optional<IntentFailure::Kind> IntentFailure::kindForErrorName(const QString& name) {
    for (const auto& [k, text] : kErrorNames)
        if (name == QLatin1String(text))
            return k;
    return std::nullopt;
}

} // namespace tavrin

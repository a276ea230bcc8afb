#pragma once

#include "state/RuleCondition.h"

#include <QString>
#include <QUuid>

namespace tavrin {

/// A Super Presets rule: when its condition holds, apply the target preset. A device
/// pin is an ordinary rule made by pinning a preset to an output device. A plain
/// value; any thread (summary on the main thread).
struct SuperPresetRule {
    QUuid id = QUuid::createUuid();
    QString name;
    bool isEnabled = true;
    RuleCondition condition;
    QUuid targetPresetID;
    bool isDevicePin = false;

    bool operator==(const SuperPresetRule&) const = default;

    /// The trimmed name, or a title built from the condition ("When output is …",
    /// "When … is active", "Unsupported rule"). [main thread]
    QString summary() const;
};

} // namespace tavrin

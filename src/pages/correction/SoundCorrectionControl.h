#pragma once

#include "appstate/CommandResult.h"
#include "state/AppSection.h"
#include "state/ConvolutionImpulseInfo.h"
#include "state/ConvolutionState.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace tavrin::pages::correction {

/// What the sound correction page reads of the convolution domain and the commands it
/// gives: the narrow face of the effects controller's impulse library. `changed`
/// follows the section, the loaded impulse's facts and the remembered profile.
/// [main thread]
class SoundCorrectionControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const ConvolutionState& convolution() const = 0;
    virtual std::optional<ConvolutionImpulseInfo> impulseInfo() const = 0;
    virtual std::optional<QUuid> previousProfileID() const = 0;

    virtual void setEnabled(bool enabled) = 0;
    virtual void selectProfile(const QUuid& id) = 0;
    virtual void swapToPreviousProfile() = 0;
    virtual void renameProfile(const QUuid& id, const QString& name) = 0;
    virtual void removeProfile(const QUuid& id) = 0;
    virtual void setProfileGain(double gainDB, const QUuid& id) = 0;
    virtual void setProfileNormalize(bool normalize, const QUuid& id) = 0;
    /// Imports without blocking the caller; `done` runs later on the main thread.
    virtual void importImpulse(const QString& path, std::function<void(CommandResult)> done) = 0;
    virtual void requestSection(AppSection section) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::correction

#pragma once

#include "appstate/PresetsController.h"
#include "state/autoeq/AutoEQCatalog.h"
#include "state/autoeq/HeadphoneEntry.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin::pages::presets {

/// What the headphone correction page reads of the presets, equalizer and engine domains
/// and the commands it gives. `changed` follows the correction layer, the applied mark,
/// the equalizer's switch and tilts and the engine. [main thread]
class HeadphonePresetsControl : public QObject {
    Q_OBJECT

public:
    using Destination = PresetsController::HeadphoneApplyDestination;
    using QObject::QObject;

    using CatalogLoader = std::function<std::shared_ptr<const AutoEQCatalog>()>;

    /// What loads the catalogue (nothing when it cannot be loaded); it runs on a worker
    /// thread and may outlive the control.
    virtual CatalogLoader catalogLoader() const = 0;
    /// The licence text of the catalogue's data, or nothing when it is missing or unreadable.
    virtual std::optional<QString> licenseText() const = 0;

    virtual std::optional<QString> correctionSourceID() const = 0;
    virtual std::optional<QString> appliedHeadphoneID() const = 0;
    /// The stored destination text, as saved (may be neither raw value).
    virtual QString storedDestination() const = 0;
    virtual void setDestination(Destination destination) = 0;
    virtual void applyHeadphoneCorrection(const HeadphoneEntry& entry, Destination destination) = 0;

    virtual bool isEqualizerBypassed() const = 0;
    virtual double tiltBassDB() const = 0;
    virtual double tiltTrebleDB() const = 0;
    virtual void setPreferenceTilt(double bassDB, double trebleDB) = 0;
    virtual bool isEngineRunning() const = 0;

    /// The equalizer's import sheet with an empty text.
    virtual void openEQImport() = 0;
    /// Asks the main window for the Sound Correction section.
    virtual void showSoundCorrection() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::presets

#pragma once

#include "state/VirtualDevice.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin {

/// The routing section: the virtual devices, what feeds them and where they are heard.
/// Every writer commits only normalized() states and a loaded state is normalised, so
/// readers may rely on the limits. A plain value; any thread.
struct RoutingState {
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    std::vector<VirtualDevice> devices;
    std::optional<QUuid> virtualOutputDeviceID;

    bool operator==(const RoutingState&) const = default;

    /// A copy within the limits: even channel counts 2 ... 64, no unknown sources,
    /// matrices of the right shape with valid ascending entries, distinct slots 0 ... 3
    /// handed out lowest-first, a virtual-output device that exists, distinct non-empty
    /// quick-send identifiers, and the current version. Normalising twice changes nothing.
    RoutingState normalized() const;

    // --- One-click sends and the virtual output ---------------------------------------
    // Both take one of the plug-in's slots 1 ... 3, never slot 0 (which the
    // normalisation may hand to a device the user made), and switch routing on.

    /// The lowest of the slots 1, 2 and 3 no device holds, or nothing.
    std::optional<int> firstFreeQuickDriverSlot() const;
    /// The device stored as the virtual output; while none is stored (states written
    /// before the field existed), one named `defaultName` with a master-mix source.
    bool isVirtualOutput(const VirtualDevice& device, const QString& defaultName) const;
    /// The first device isVirtualOutput() accepts, falling back to the name rule when the
    /// stored id names no device.
    const VirtualDevice* virtualOutputDevice(const QString& defaultName) const;
    /// The first device made by a send of this application, or null.
    const VirtualDevice* quickSendDevice(const QString& bundleID) const;

    /// Puts the application on its own device heard on `outputUID`: reuses its send
    /// device (one monitor on that output, its application source kept or added) or
    /// makes one named `deviceName` in a free slot. Gives the notice for the user when no
    /// slot is free, and changes nothing then.
    std::optional<QString> applyQuickSend(const QString& bundleID, const QString& outputUID,
                                          const QString& deviceName);
    /// Publishes the master mix: adopts the virtual output device (enabling or adding
    /// its master-mix source) or makes one named `defaultName` in a free slot. Gives the
    /// notice for the user when no slot is free, and changes nothing then.
    std::optional<QString> enableVirtualOutput(const QString& defaultName);
};

} // namespace tavrin

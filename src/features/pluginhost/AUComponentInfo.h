// LV2 hosting: one LV2 effect plug-in found on this system.
#pragma once

#include "state/AUComponentID.h"

#include <QString>

namespace tavrin {

/// One discovered effect plug-in, as the add menu lists it. A plain value; any thread.
struct AUComponentInfo {
    AUComponentID id;           ///< names, author and the LV2 URI
    bool hasCustomView = false; ///< the plug-in ships its own editor UI
    QString className;          ///< the label of its LV2 class ("Amplifier", "Delay")
    int audioInputs = 0;
    int audioOutputs = 0;

    bool operator==(const AUComponentInfo&) const = default;
};

} // namespace tavrin

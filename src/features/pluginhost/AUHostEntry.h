// LV2 hosting: one hosted LV2 plug-in the render side is asked to run.
#pragma once

#include "features/pluginhost/AURenderSource.h"

#include <QUuid>

namespace tavrin {

/// One plug-in the main thread wants rendered, in chain order: the hosted unit's id
/// (the id the hosted chain and the saved chain state use), what it renders, whether
/// it is bypassed and how much of its output is heard.
struct AUHostEntry {
    QUuid id;
    AURenderSource source;
    bool bypassed = false;
    /// The wet share while not bypassed: 0 dry, 1 the plug-in's output alone.
    float mix = 1.0f;

    bool operator==(const AUHostEntry&) const = default;
};

} // namespace tavrin

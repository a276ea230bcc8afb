#pragma once

#include "features/pluginhost/AURenderSource.h"

#include <QUuid>

namespace tavrin {

/// One plug-in the main thread wants rendered, in chain order: the hosted unit's id
/// (the id the hosted chain and the saved chain state use), what it renders, and
/// whether it is bypassed.
struct AUHostEntry {
    QUuid id;
    AURenderSource source;
    bool bypassed = false;

    bool operator==(const AUHostEntry&) const = default;
};

} // namespace tavrin

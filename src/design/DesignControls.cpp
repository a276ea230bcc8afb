#include "design/DesignControls.h"

#include "design/EQLevelBar.h"
#include "design/EQVerticalSlider.h"

#include <QtQml>

namespace tavrin::design {

void registerDesignControls(const char* uri) {
    qmlRegisterType<EQVerticalSlider>(uri, 1, 0, "EQVerticalSlider");
    qmlRegisterType<EQKnobDial>(uri, 1, 0, "EQKnobDial");
    qmlRegisterType<EQLevelBar>(uri, 1, 0, "EQLevelBarTrack");
    qmlRegisterUncreatableType<EQValueItem>(uri, 1, 0, "EQValueItem", QStringLiteral("base type"));
}

} // namespace tavrin::design

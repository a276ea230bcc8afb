/*
 * Makes the C++ controls, stores and view models known to the QML engine as version 1.0 of one
 * module. The call has to come before any QML that imports the module under `uri` is loaded, or
 * its type names will not resolve.
 */
#include "design/DesignControls.h"

#include "design/CustomizationViewModel.h"
#include "design/DecaySurfaceCanvas.h"
#include "design/DesignStores.h"
#include "design/EQLevelBar.h"
#include "design/EQSurface.h"
#include "design/EQVerticalSlider.h"
#include "design/WaterfallCanvas.h"

#include <QtQml>

namespace tavrin::design {

void registerDesignControls(const char* uri) {
    // The message QML reports when a document tries to create one of the uncreatable types; these
    // can still be used as property types and for their members.
    const QString abstract = QStringLiteral("an interface the application implements");
    qmlRegisterUncreatableType<EQValueItem>(uri, 1, 0, "EQValueItem", abstract);
    qmlRegisterType<EQVerticalSlider>(uri, 1, 0, "EQVerticalSlider");
    qmlRegisterType<EQKnobDial>(uri, 1, 0, "EQKnobDial");
    // The QML name differs from the C++ class name here, so QML must say `EQLevelBarTrack`.
    qmlRegisterType<EQLevelBar>(uri, 1, 0, "EQLevelBarTrack");
    qmlRegisterType<EQSurface>(uri, 1, 0, "EQSurface");
    qmlRegisterType<MiniCurve>(uri, 1, 0, "MiniCurve");
    qmlRegisterType<WaterfallCanvas>(uri, 1, 0, "WaterfallCanvas");
    qmlRegisterType<DecaySurfaceCanvas>(uri, 1, 0, "DecaySurfaceCanvas");
    qmlRegisterUncreatableType<CustomizationStore>(uri, 1, 0, "CustomizationStore", abstract);
    qmlRegisterUncreatableType<CorrectionStore>(uri, 1, 0, "CorrectionStore", abstract);
    qmlRegisterType<MemoryCustomizationStore>(uri, 1, 0, "MemoryCustomizationStore");
    qmlRegisterType<MemoryCorrectionStore>(uri, 1, 0, "MemoryCorrectionStore");
    qmlRegisterType<EngineStatus>(uri, 1, 0, "EngineStatus");
    qmlRegisterType<CustomizationViewModel>(uri, 1, 0, "CustomizationViewModel");
    qmlRegisterType<CorrectionLayerViewModel>(uri, 1, 0, "CorrectionLayerViewModel");
}

} // namespace tavrin::design

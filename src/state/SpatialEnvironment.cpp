/*
 * Gives each room preset a translated title and a one-sentence description. Both functions look
 * their text up on every call, so the result follows the translators installed at that moment. The
 * English literal is the lookup key as well as the text returned when no translation is found, so
 * rewording it detaches its existing translations.
 */
#include "state/SpatialEnvironment.h"

#include <QCoreApplication>

namespace tavrin {

QString spatialEnvironmentTitle(SpatialEnvironment environment) {
    switch (environment) {
    case SpatialEnvironment::smallRoom:
        return QCoreApplication::translate("SpatialEnvironment", "Small Room");
    case SpatialEnvironment::mediumRoom:
        return QCoreApplication::translate("SpatialEnvironment", "Medium Room");
    case SpatialEnvironment::largeRoom:
        return QCoreApplication::translate("SpatialEnvironment", "Large Room");
    case SpatialEnvironment::hall:
        // The title may differ from the stored word, here "hall", so changing it leaves saved data
        // readable.
        return QCoreApplication::translate("SpatialEnvironment", "Concert Hall");
    case SpatialEnvironment::cathedral:
        return QCoreApplication::translate("SpatialEnvironment", "Cathedral");
    }
    // With no default label above, compilers that check enum switches can report a preset without
    // a title. A value outside the enum gives a null string.
    return {};
}

QString spatialEnvironmentBlurb(SpatialEnvironment environment) {
    switch (environment) {
    case SpatialEnvironment::smallRoom:
        return QCoreApplication::translate("SpatialEnvironment",
                                           "A tight, intimate space: short, subtle reflections.");
    case SpatialEnvironment::mediumRoom:
        return QCoreApplication::translate("SpatialEnvironment",
                                           "A natural room ambience for everyday listening.");
    case SpatialEnvironment::largeRoom:
        return QCoreApplication::translate("SpatialEnvironment",
                                           "A spacious room with a longer, fuller tail.");
    case SpatialEnvironment::hall:
        return QCoreApplication::translate("SpatialEnvironment",
                                           "A concert hall: wide, lush, slowly decaying.");
    case SpatialEnvironment::cathedral:
        return QCoreApplication::translate("SpatialEnvironment",
                                           "A vast, cavernous space with a very long reverb.");
    }
    return {};
}

} // namespace tavrin

#include "desktop/IntentShortcuts.h"

#include <QCoreApplication>

namespace tavrin {

std::vector<AppShortcut> appShortcuts() {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("AppShortcut", text);
    };
    return {
        {IntentKind::setTavrinEnabled,
         {{tr("Turn "), tr(" on")}, {tr("Turn on "), {}}, {tr("Turn "), tr(" off")}},
         Intent::title(IntentKind::setTavrinEnabled),
         "power"},
        {IntentKind::applyPreset,
         {{tr("Apply an "), tr(" preset")}, {tr("Set my "), tr(" preset")}},
         Intent::title(IntentKind::applyPreset),
         "slider.horizontal.3"},
        {IntentKind::setOutputDevice,
         {{tr("Change the "), tr(" output device")}, {tr("Play "), tr(" through a device")}},
         Intent::title(IntentKind::setOutputDevice),
         "hifispeaker.2"},
        {IntentKind::setVolume,
         {{tr("Set the "), tr(" volume")}},
         Intent::title(IntentKind::setVolume),
         "speaker.wave.2"},
        {IntentKind::setRecording,
         {{tr("Start recording with "), {}}, {tr("Stop recording with "), {}}},
         Intent::title(IntentKind::setRecording),
         "record.circle"},
    };
}

QStringList spokenPhrases(const AppShortcut& shortcut) {
    // The product's name, not the process's: a launcher matches what the user says.
    const QString name = QStringLiteral("Tavrin");
    QStringList out;
    for (const auto& [before, after] : shortcut.phrases)
        out << before + name + after;
    return out;
}

} // namespace tavrin

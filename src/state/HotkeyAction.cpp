/*
 * Gives each hotkey action its title in the user's language. It works in two steps: the switch
 * picks an English source text, which the macro only marks for extraction, and one translate call
 * at the end looks that text up.
 */
#include "state/HotkeyAction.h"

#include <QCoreApplication>

namespace tavrin {

QString hotkeyActionTitle(HotkeyAction action) {
    // Stays empty for a value that matches no enumerator.
    const char* text = "";
    switch (action) {
    case HotkeyAction::toggleEngine:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Toggle Tavrin on or off");
        break;
    case HotkeyAction::volumeUp:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Volume up");
        break;
    case HotkeyAction::volumeDown:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Volume down");
        break;
    case HotkeyAction::toggleMute:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Toggle mute");
        break;
    case HotkeyAction::nextPreset:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Next preset");
        break;
    case HotkeyAction::previousPreset:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Previous preset");
        break;
    case HotkeyAction::nextDevice:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Next output device");
        break;
    case HotkeyAction::toggleEQ:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Toggle equalizer");
        break;
    case HotkeyAction::compare:
        text = QT_TRANSLATE_NOOP("HotkeyAction", "Compare with original sound (tap or hold)");
        break;
    }
    // The context must equal the one in the markers above, or the lookup misses and the English
    // text comes back.
    return QCoreApplication::translate("HotkeyAction", text);
}

} // namespace tavrin

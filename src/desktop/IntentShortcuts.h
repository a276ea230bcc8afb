#pragma once

#include "desktop/Intent.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tavrin {

/// A ready-made phrase set that launchers and voice front ends may offer without any
/// setup: each phrase is the text before the application's name and the text after it.
/// The action runs with its default parameters; the front end asks for the rest.
struct AppShortcut {
    IntentKind intent;
    std::vector<std::pair<QString, QString>> phrases;
    QString shortTitle;
    QString systemImage; ///< symbol name, mapped to an icon by the design kit
};

/// The five shortcuts, in order. [main thread]
std::vector<AppShortcut> appShortcuts();

/// A shortcut's phrases as said or typed, the application's name between each pair:
/// "Turn Tavrin on", "Turn on Tavrin", ...
QStringList spokenPhrases(const AppShortcut& shortcut);

} // namespace tavrin

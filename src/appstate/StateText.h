#pragma once

#include <QCoreApplication>
#include <QString>

namespace tavrin {

/// A user-facing text of the application state, in the current language.
inline QString stateText(const char* text) {
    return QCoreApplication::translate("AppState", text);
}

} // namespace tavrin

#pragma once

#include <QObject>

class QQuickItem;

namespace tavrin::design {

/// A click on a control that Tab reaches gives that control the focus, as a key would:
/// Tab then goes on from what was clicked, not from the first control of the window. A
/// control that takes the focus itself on press keeps what it chose. Installed once on
/// the application; watches every Qt Quick window. [main thread]
class ClickFocus : public QObject {
public:
    using QObject::QObject;
    static void install();

    /// The innermost control Tab reaches that holds `pressed` (itself included), or null
    /// when there is none (the page's background, an open popup's shade).
    static QQuickItem* controlFor(QQuickItem* pressed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tavrin::design

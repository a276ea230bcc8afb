#pragma once

#include <QQuickItem>
#include <QString>

namespace tavrin::test {

/// The first item of that object name in the item tree below `root` (root included), in
/// depth-first order; null when there is none.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace tavrin::test

#pragma once

#include <QVariant>
#include <optional>

namespace tavrin::design {

// Optional numbers cross into QML as variants: undefined or null means absent.

template <class T>
std::optional<T> optionalFromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull() || !value.canConvert<T>())
        return std::nullopt;
    return value.value<T>();
}

template <class T>
QVariant variantFromOptional(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace tavrin::design

#pragma once

// moc cannot parse <concepts> when it is the first standard header it meets.
#ifndef Q_MOC_RUN
#include <concepts>
#endif
#include <set>
#include <utility>

namespace tavrin {

/// How an observed member of AppState is written.
enum class SetterKind {
    /// A persisted section: notifies on a real change; the change handler always runs
    /// with the previous value (it finds nothing to do when equal).
    section,
    /// A transient member: notifies on a real change, no handler.
    transient,
    /// Notifies on every write, equal or not (requests that must be seen each time).
    alwaysNotify,
    /// A set of device identifiers: notifies when the set's members differ.
    deviceSet,
};

namespace detail {
template <class T>
inline constexpr bool isStdSet = false;
template <class K, class C, class A>
inline constexpr bool isStdSet<std::set<K, C, A>> = true;

struct NoHandler {
    template <class T>
    void operator()(const T&) const {}
};
} // namespace detail

/// Stores `value` in `member` the way `Kind` says; `notify` sends the change notice and
/// `handler(previous)` is the section's change handler. Equality is the record's own
/// field-by-field comparison, so a NaN field never compares equal. Returns whether the
/// stored value changed. [main thread]
template <SetterKind Kind, class T, class Notify, class Handler = detail::NoHandler>
    requires std::equality_comparable<T>
bool assignObserved(T& member, T value, Notify&& notify, Handler&& handler = {}) {
    static_assert(Kind != SetterKind::deviceSet || detail::isStdSet<T>,
                  "the device-set flavour is for sets of identifiers");
    if constexpr (Kind == SetterKind::alwaysNotify) {
        const bool changed = !(member == value);
        member = std::move(value);
        notify();
        return changed;
    } else if constexpr (Kind == SetterKind::section) {
        T previous = std::exchange(member, std::move(value));
        const bool changed = !(previous == member);
        if (changed)
            notify();
        handler(previous);
        return changed;
    } else {
        if (member == value) {
            member = std::move(value);
            return false;
        }
        member = std::move(value);
        notify();
        return true;
    }
}

} // namespace tavrin

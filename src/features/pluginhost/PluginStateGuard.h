#pragma once

#include "features/pluginhost/detail/MarkFile.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace tavrin {

/// A mark on disk, set while a hosted unit's saved state is handed to the plug-in and
/// cleared when that returns, so that a restore that took Tavrin down is known at the
/// next start: the chain saved in state.json (or a preset's) would otherwise take it down
/// again at every start. The mark names the unit.
///
/// Threading: mark() on the plug-in thread; takeInterrupted() on the main thread at
/// launch, before any restore is asked for.
class PluginStateGuard {
public:
    /// The mark lives at `path`; an empty path keeps no mark.
    explicit PluginStateGuard(QString path);

    /// Clears its mark when it goes.
    using Scope = detail::MarkFile;

    /// Sets the mark for `unit` until the scope ends.
    [[nodiscard]] Scope mark(const QUuid& unit) const;

    /// The unit whose state was being restored when the last run ended: its id, a null id
    /// when the mark names none, nothing when every restore finished. Clears the mark.
    std::optional<QUuid> takeInterrupted() const;
    /// Clears the mark: the program ends in order while a restore is still under way, so
    /// that restore did not take it down. Any thread.
    void clear() const;

    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace tavrin

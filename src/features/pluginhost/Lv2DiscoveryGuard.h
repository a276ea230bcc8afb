#pragma once

#include "features/pluginhost/detail/MarkFile.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin {

/// A mark on disk, set while the LV2 libraries read one bundle (its descriptions at
/// discovery, a plug-in's data when its facts are asked for), so that a bundle that took
/// Tavrin down is known at the next start: on the plug-in path it would otherwise take it
/// down at every start. As PluginStateGuard does for a restore, the mark names what was
/// being read; the bundle is then kept off every discovery, in this run and in the next
/// ones, until its manifest changes (a new version of it).
///
/// One mark per reading thread (discovery and the plug-in thread may read at once), named
/// by process and thread, in a folder of their own; only the marks of a process that has
/// ended count. The bundles kept off are listed in a file beside them.
///
/// Threading: mark() from any thread; takeInterrupted() on the main thread at launch,
/// before any discovery; isKeptOff() from any thread.
class Lv2DiscoveryGuard {
public:
    /// The marks live in `folder`; an empty folder keeps no mark.
    explicit Lv2DiscoveryGuard(QString folder);

    /// The guard of this process: under the application's support folder.
    static Lv2DiscoveryGuard& shared();

    /// Clears its mark when it goes.
    using Scope = detail::MarkFile;

    /// Sets the calling thread's mark for `bundle` until the scope ends.
    [[nodiscard]] Scope mark(const QString& bundle) const;

    /// The bundles that were being read when the last run ended; each is kept off from now
    /// on. Clears the marks.
    QStringList takeInterrupted();
    /// Whether discovery leaves `bundle` out (a bundle that took a run down).
    bool isKeptOff(const QString& bundle) const;

    const QString& folder() const { return folder_; }

private:
    QString keptOffPath() const;
    QString folder_;
};

} // namespace tavrin

#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace tavrin {

/// The LV2 bundles the Turtle probe crashed on (TurtleProbe::Failure::crashed), kept on
/// disk so that discovery leaves them out at the next starts too, until they change:
/// parsing is deterministic, so a text that crashed the reader crashes it again, and
/// probing it again would cost every start a crash.
///
/// Only the reader's own crash is such a verdict. A quit, a kill of Tavrin, a power cut
/// while a bundle was read, or a probe that ran out of time, says nothing of the bundle:
/// it is read again next time.
///
/// A bundle is remembered by its real path and by what its Turtle is
/// (detail::BundleTurtle: the description files' bytes together, their latest
/// modification time and a digest of them); any of them changed, it is read again. The
/// measure is compared first, the digest only while the measure is the same, once a run:
/// a start pays a few milliseconds for each remembered bundle, not a probe.
///
/// The list lives in a file in `folder` (at most kMaxBundles, the oldest dropped).
/// Earlier versions kept a mark while a bundle was read and took any run that ended
/// inside it as the bundle's fault; those marks and that list are dropped unread.
///
/// Each guard reads the list when first asked and keeps it (the next start is another
/// guard on the same folder).
///
/// Threading: any thread (a lock guards the list).
class Lv2DiscoveryGuard {
public:
    static constexpr int kMaxBundles = 4096;

    /// The list lives in `folder`; an empty folder keeps nothing across runs.
    explicit Lv2DiscoveryGuard(QString folder);
    ~Lv2DiscoveryGuard();
    Lv2DiscoveryGuard(const Lv2DiscoveryGuard&) = delete;
    Lv2DiscoveryGuard& operator=(const Lv2DiscoveryGuard&) = delete;

    /// The guard of this process: under the application's support folder.
    static Lv2DiscoveryGuard& shared();

    /// Remembers that the reader crashed on `bundle` (its real path) as it is now; `why`
    /// is the reader's verdict, for the log.
    void remember(const QString& bundle, const QString& why);
    /// Why discovery leaves `bundle` (its real path) out, or nothing when it is read: the
    /// reader crashed on it as it is now. A bundle that changed is forgotten.
    std::optional<QString> keptOff(const QString& bundle);

    const QString& folder() const { return folder_; }

    struct Kept;

private:
    QString folder_;
    std::unique_ptr<Kept> kept_;
};

} // namespace tavrin

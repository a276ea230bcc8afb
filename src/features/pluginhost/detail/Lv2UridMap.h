#pragma once

#include <lv2/urid/urid.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::detail {

/// The host's one URI ↔ URID table, handed to every plug-in as the urid:map and
/// urid:unmap features. URIDs start at 1 and never change while the table lives.
///
/// Outside text (a saved state) names URIs too, as many as it likes: the table is
/// bounded (kMaxUris, kMaxUriBytes; past them map() answers 0, which LV2 reads as
/// "cannot map"), one state may add a share of it only (kMaxUrisPerState,
/// kMaxUriBytesPerState), and what a state that is then refused named is taken out again
/// (Provisional).
///
/// Threading: any thread but a real-time one (a lock guards the table; plug-ins map
/// URIs when they are instantiated, not while they run).
class Lv2UridMap {
public:
    /// The most URIs the table holds, and the most bytes of them.
    static constexpr std::size_t kMaxUris = 131072;
    static constexpr std::size_t kMaxUriBytes = 8 * 1024 * 1024;
    /// The most one Provisional scope (one unit's state being read) may add: a
    /// thirty-second of the table. A chain holds eight units at most, so the states a
    /// start restores fill a quarter of it at most, and the plug-ins' own URIs and the
    /// presets applied later keep the rest; a real state names a few hundred at most.
    static constexpr std::size_t kMaxUrisPerState = kMaxUris / 32;
    static constexpr std::size_t kMaxUriBytesPerState = kMaxUriBytes / 32;

    /// While it lives, the table is this thread's alone (others wait) and every URI
    /// mapped is provisional: gone again when the scope ends, unless keep() was called,
    /// and no more than kMaxUrisPerState of them (kMaxUriBytesPerState bytes): past that
    /// map() answers 0. For a state being read: its URIs stay only when it is restored.
    class Provisional {
    public:
        explicit Provisional(Lv2UridMap& map);
        ~Provisional();
        Provisional(const Provisional&) = delete;
        Provisional& operator=(const Provisional&) = delete;
        /// Keeps what was mapped and gives the table back to other threads.
        void keep();

    private:
        friend class Lv2UridMap;
        Lv2UridMap& map_;
        std::unique_lock<std::recursive_mutex> lock_;
        std::size_t size_;
        std::size_t bytes_;
        const Provisional* outer_;
        bool kept_ = false;
    };

    Lv2UridMap();
    Lv2UridMap(const Lv2UridMap&) = delete;
    Lv2UridMap& operator=(const Lv2UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map* mapFeature() { return &map_; }
    /// How many URIs the table holds. Any thread.
    std::size_t size() const;
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    /// Recursive: a Provisional scope holds it while its thread maps.
    mutable std::recursive_mutex mutex_;
    std::size_t bytes_ = 0;
    /// The scope under way (its thread holds the lock), whose share bounds what map() adds.
    const Provisional* provisional_ = nullptr;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<const std::string*> uris_; ///< index = URID - 1; keys of ids_ are stable
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

} // namespace tavrin::detail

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
/// Threading: any thread but a real-time one (a lock guards the table; plug-ins map
/// URIs when they are instantiated, not while they run).
class Lv2UridMap {
public:
    Lv2UridMap();
    Lv2UridMap(const Lv2UridMap&) = delete;
    Lv2UridMap& operator=(const Lv2UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<const std::string*> uris_; ///< index = URID - 1; keys of ids_ are stable
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

} // namespace tavrin::detail

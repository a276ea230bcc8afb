#include "features/pluginhost/detail/Lv2UridMap.h"

namespace tavrin::detail {

Lv2UridMap::Lv2UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) {
        return static_cast<Lv2UridMap*>(h)->map(uri);
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
        return static_cast<Lv2UridMap*>(h)->unmap(urid);
    };
}

LV2_URID Lv2UridMap::map(const char* uri) {
    if (uri == nullptr)
        return 0;
    const std::lock_guard lock(mutex_);
    const auto [it, inserted] = ids_.try_emplace(uri, LV2_URID(uris_.size() + 1));
    if (inserted)
        uris_.push_back(&it->first);
    return it->second;
}

const char* Lv2UridMap::unmap(LV2_URID urid) const {
    const std::lock_guard lock(mutex_);
    if (urid == 0 || urid > uris_.size())
        return nullptr;
    return uris_[urid - 1]->c_str();
}

} // namespace tavrin::detail

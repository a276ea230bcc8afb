/*
 * Gives each new URI the next number and looks it up in both directions: ids_ leads from text to
 * number, and uris_ holds pointers to those keys at number minus one. The callbacks in the two
 * features get the table back from their handle to reach map() and unmap(). A Provisional records
 * the table's size, and its destructor cuts the table back to that size unless keep() ran.
 */
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <cstring>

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
    const auto known = ids_.find(uri);
    if (known != ids_.end())
        return known->second;
    const std::size_t length = std::strlen(uri);
    if (uris_.size() >= kMaxUris || bytes_ + length > kMaxUriBytes)
        return 0;
    // With 100 URIs in the table when the scope opened, new ones are refused once it holds 4196.
    if (provisional_ != nullptr && (uris_.size() - provisional_->size_ >= kMaxUrisPerState ||
                                    bytes_ + length - provisional_->bytes_ > kMaxUriBytesPerState))
        return 0;
    const auto [it, inserted] = ids_.try_emplace(uri, LV2_URID(uris_.size() + 1));
    uris_.push_back(&it->first);
    bytes_ += length;
    return it->second;
}

std::size_t Lv2UridMap::size() const {
    const std::lock_guard lock(mutex_);
    return uris_.size();
}

// The lock is declared before the two counts, so both are read with the table already held.
Lv2UridMap::Provisional::Provisional(Lv2UridMap& map)
    : map_(map)
    , lock_(map.mutex_)
    , size_(map.uris_.size())
    , bytes_(map.bytes_)
    , outer_(map.provisional_) {
    map_.provisional_ = this;
}

void Lv2UridMap::Provisional::keep() {
    kept_ = true;
    map_.provisional_ = outer_;
    lock_.unlock();
}

Lv2UridMap::Provisional::~Provisional() {
    if (kept_)
        return;
    map_.provisional_ = outer_;
    // Newest first: each URI taken out is the last of the table, so every URID kept
    // stays what it was.
    while (map_.uris_.size() > size_) {
        // A copy, because the pointer leads to the very key that erase() destroys.
        const std::string uri = *map_.uris_.back();
        map_.uris_.pop_back();
        map_.ids_.erase(uri);
    }
    map_.bytes_ = bytes_;
}

const char* Lv2UridMap::unmap(LV2_URID urid) const {
    const std::lock_guard lock(mutex_);
    if (urid == 0 || urid > uris_.size())
        return nullptr;
    return uris_[urid - 1]->c_str();
}

} // namespace tavrin::detail

/*
 * Builds the sources a render slot can play and compares them. Each factory starts from a default
 * source and sets the kind and, where that kind has one, its single payload; equality then looks
 * at the kind first and at that payload alone.
 */
#include "features/pluginhost/AURenderSource.h"

#include <utility>

namespace tavrin {

AURenderSource AURenderSource::unit(std::shared_ptr<PluginInstance> instance) {
    AURenderSource s;
    s.kind = Kind::unit;
    s.instance = std::move(instance);
    return s;
}

AURenderSource AURenderSource::faultAfter(std::int64_t calls) {
    AURenderSource s;
    s.kind = Kind::faultAfter;
    s.count = calls;
    return s;
}

AURenderSource AURenderSource::testGain(float gain) {
    AURenderSource s;
    s.kind = Kind::testGain;
    s.value = gain;
    return s;
}

AURenderSource AURenderSource::testClip(float ceiling) {
    AURenderSource s;
    s.kind = Kind::testClip;
    s.value = ceiling;
    return s;
}

// Relies on the default kind in the header being faultError; another default there would change
// what this returns.
AURenderSource AURenderSource::faultError() {
    return AURenderSource{};
}

AURenderSource AURenderSource::faultNaN() {
    AURenderSource s;
    s.kind = Kind::faultNaN;
    return s;
}

bool AURenderSource::operator==(const AURenderSource& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::unit:
        return instance == other.instance;
    case Kind::faultAfter:
        return count == other.count;
    case Kind::testGain:
    case Kind::testClip:
        return value == other.value; // false for NaN
    case Kind::faultError:
    case Kind::faultNaN:
        return true;
    }
    // No case reaches this line. A kind added without its own case would land here and compare
    // unequal even to itself.
    return false;
}

} // namespace tavrin

#pragma once

#include "platform/audio/AudioBuffers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::platform::audio {

/// A closed range of doubles (sample rates, buffer sizes).
struct ValueRange {
    double minimum = 0;
    double maximum = 0;

    bool operator==(const ValueRange&) const = default;
};

/// The buffers a device presents in one scope: the channel count of each buffer.
/// One entry of n channels is the interleaved layout; n entries of 1 the planar one.
struct StreamConfiguration {
    std::vector<std::uint32_t> bufferChannels;

    std::uint32_t totalChannels() const {
        std::uint32_t sum = 0;
        for (auto c : bufferChannels)
            sum += c;
        return sum;
    }
    bool operator==(const StreamConfiguration&) const = default;
};

/// A dictionary entry (aggregate composition and the like).
using DictionaryValue = std::variant<bool, std::int64_t, double, std::string>;
using Dictionary = std::map<std::string, DictionaryValue>;

/// A property's typed value. `null` stands for a value the server reports as absent
/// (a null string), which readers treat like a failed read. A plain value: any thread.
class PropertyValue {
public:
    enum class Type {
        null,
        u32,
        i32,
        f32,
        f64,
        string,
        idList,
        streamConfiguration,
        rangeList,
        dictionary
    };

    PropertyValue() = default;
    static PropertyValue null() { return PropertyValue(); }
    static PropertyValue u32(std::uint32_t v) { return PropertyValue(std::in_place_index<1>, v); }
    static PropertyValue i32(std::int32_t v) { return PropertyValue(std::in_place_index<2>, v); }
    static PropertyValue f32(float v) { return PropertyValue(std::in_place_index<3>, v); }
    static PropertyValue f64(double v) { return PropertyValue(std::in_place_index<4>, v); }
    static PropertyValue string(std::string v) {
        return PropertyValue(std::in_place_index<5>, std::move(v));
    }
    static PropertyValue idList(std::vector<AudioObjectID> v) {
        return PropertyValue(std::in_place_index<6>, std::move(v));
    }
    static PropertyValue streamConfiguration(StreamConfiguration v) {
        return PropertyValue(std::in_place_index<7>, std::move(v));
    }
    static PropertyValue rangeList(std::vector<ValueRange> v) {
        return PropertyValue(std::in_place_index<8>, std::move(v));
    }
    static PropertyValue dictionary(Dictionary v) {
        return PropertyValue(std::in_place_index<9>, std::move(v));
    }

    Type type() const { return Type(storage_.index()); }
    bool isNull() const { return storage_.index() == 0; }

    /// Typed access: nothing when the value has another type.
    std::optional<std::uint32_t> asU32() const { return get<1>(); }
    std::optional<std::int32_t> asI32() const { return get<2>(); }
    std::optional<float> asF32() const { return get<3>(); }
    std::optional<double> asF64() const { return get<4>(); }
    std::optional<std::string> asString() const { return get<5>(); }
    std::optional<std::vector<AudioObjectID>> asIDList() const { return get<6>(); }
    std::optional<StreamConfiguration> asStreamConfiguration() const { return get<7>(); }
    std::optional<std::vector<ValueRange>> asRangeList() const { return get<8>(); }
    std::optional<Dictionary> asDictionary() const { return get<9>(); }

    bool operator==(const PropertyValue&) const = default;

private:
    using Storage = std::variant<std::monostate, std::uint32_t, std::int32_t, float, double,
                                 std::string, std::vector<AudioObjectID>, StreamConfiguration,
                                 std::vector<ValueRange>, Dictionary>;
    // Built in place: a moved variant temporary trips a false "maybe uninitialized".
    template <std::size_t I, class T>
    PropertyValue(std::in_place_index_t<I> index, T&& value)
        : storage_(index, std::forward<T>(value)) {}

    template <std::size_t I>
    std::optional<std::variant_alternative_t<I, Storage>> get() const {
        if (storage_.index() != I)
            return std::nullopt;
        return std::get<I>(storage_);
    }

    Storage storage_;
};

} // namespace tavrin::platform::audio

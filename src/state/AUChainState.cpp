#include "state/AUChainState.h"

#include "state/AUChainStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

AUChainState AUChainState::make(int schemaVersion, bool isEnabled, std::vector<AUNodeState> nodes) {
    if (nodes.size() > maxNodes)
        nodes.resize(maxNodes);
    return {schemaVersion, isEnabled, std::move(nodes)};
}

namespace json {

Json JsonValue<AUComponentID>::encode(const AUComponentID& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("type", value.type);
    w.write("subType", value.subType);
    w.write("manufacturer", value.manufacturer);
    w.write("name", value.name);
    w.write("manufacturerName", value.manufacturerName);
    if (!value.uri.isEmpty())
        w.write("uri", value.uri);
    return w.take();
}

std::optional<AUComponentID> JsonValue<AUComponentID>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeRecord<AUComponentID>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("type", v.type);
        r.read("subType", v.subType);
        r.read("manufacturer", v.manufacturer);
        r.readName("name", v.name);
        r.readName("manufacturerName", v.manufacturerName);
        r.read("uri", v.uri);
    });
}

Json JsonValue<AUNodeState>::encode(const AUNodeState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("component", value.component);
    w.write("isBypassed", value.isBypassed);
    w.write("fullState", value.fullState);
    // Fully wet is what a record without a mix means: such nodes are written as before,
    // so files stay readable by builds that know no mix.
    if (value.mix != 1.0)
        w.write("mix", value.mix);
    return w.take();
}

std::optional<AUNodeState> JsonValue<AUNodeState>::decode(const Json& json,
                                                          const CodingOptions& options) {
    if (!json.is_object())
        return std::nullopt;
    const JsonObjectReader r(json, options);
    AUNodeState node;
    // The component is what the node hosts: without it the node means nothing.
    if (!r.read("component", node.component))
        return std::nullopt;
    r.read("id", node.id);
    r.read("isBypassed", node.isBypassed);
    r.read("fullState", node.fullState);
    // Older records have no mix: fully wet. A stored value outside 0...1 is brought in.
    r.read("mix", node.mix);
    node.mix = std::isfinite(node.mix) ? std::clamp(node.mix, 0.0, 1.0) : 1.0;
    return node;
}

Json JsonValue<AUChainState>::encode(const AUChainState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("nodes", value.nodes);
    return w.take();
}

std::optional<AUChainState> JsonValue<AUChainState>::decode(const Json& json,
                                                            const CodingOptions& options) {
    return decodeRecord<AUChainState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.read("nodes", v.nodes);
        v = AUChainState::make(v.schemaVersion, v.isEnabled, std::move(v.nodes));
    });
}

} // namespace json
} // namespace tavrin

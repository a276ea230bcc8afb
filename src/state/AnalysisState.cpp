/*
 * Supplies the localized meter style name and the JSON form of the analysis section. Encoding puts
 * the fields one by one into a JsonObjectWriter and takes the finished object; decoding gives
 * decodeRecord a lambda that fills a record through a JsonObjectReader. The two directions are
 * tied together only by their key strings, so a key must be spelled the same in both.
 */
#include "state/AnalysisState.h"

#include "state/UICustomizationStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>

namespace tavrin {

QString meterStyleTitle(MeterStyle style) {
    // Tests for bars alone, so a further style would be shown as "VU Needles" until it gets a
    // branch of its own.
    return style == MeterStyle::bars ? QCoreApplication::translate("MeterStyle", "Bars")
                                     : QCoreApplication::translate("MeterStyle", "VU Needles");
}

namespace json {

Json JsonValue<AnalysisState>::encode(const AnalysisState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("meterStyle", value.meterStyle);
    w.write("overlayVisible", value.overlayVisible);
    w.write("overlayShowsSpectrum", value.overlayShowsSpectrum);
    w.write("overlayOriginX", value.overlayOriginX);
    w.write("overlayOriginY", value.overlayOriginY);
    return w.take();
}

std::optional<AnalysisState> JsonValue<AnalysisState>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeRecord<AnalysisState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("meterStyle", v.meterStyle);
        r.read("overlayVisible", v.overlayVisible);
        r.read("overlayShowsSpectrum", v.overlayShowsSpectrum);
        r.read("overlayOriginX", v.overlayOriginX);
        r.read("overlayOriginY", v.overlayOriginY);
    });
}

} // namespace json
} // namespace tavrin

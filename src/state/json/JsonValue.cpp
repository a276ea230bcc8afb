/*
 * Converts Qt strings, UUIDs, binary data and dates to JSON values and back. The decoders return
 * nothing for input of the wrong type or shape, so the caller can keep its default. Dates reuse
 * the coding of double and add or remove only the epoch offset.
 */
#include "state/json/JsonValue.h"

namespace tavrin::json {
namespace {

// Tests the exact 8-4-4-4-12 shape before QUuid sees the text, because QUuid::fromString also
// takes braces and reports malformed input as a null UUID, not as a failure.
bool isUuidText(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

Json JsonValue<QString>::encode(const QString& value, const CodingOptions&) {
    return value.toStdString();
}

std::optional<QString> JsonValue<QString>::decode(const Json& json, const CodingOptions&) {
    if (!json.is_string())
        return std::nullopt;
    return QString::fromStdString(json.get_ref<const std::string&>());
}

std::string uuidText(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Json JsonValue<QUuid>::encode(const QUuid& value, const CodingOptions&) {
    return uuidText(value);
}

std::optional<QUuid> JsonValue<QUuid>::decode(const Json& json, const CodingOptions&) {
    if (!json.is_string())
        return std::nullopt;
    const auto& text = json.get_ref<const std::string&>();
    if (!isUuidText(text))
        return std::nullopt;
    return QUuid::fromString(QLatin1String(text.data(), static_cast<qsizetype>(text.size())));
}

Json JsonValue<QByteArray>::encode(const QByteArray& value, const CodingOptions&) {
    return value.toBase64().toStdString();
}

std::optional<QByteArray> JsonValue<QByteArray>::decode(const Json& json, const CodingOptions&) {
    if (!json.is_string())
        return std::nullopt;
    const auto& text = json.get_ref<const std::string&>();
    // Padding is required: standard Base64 text always has a multiple of four characters.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // fromRawData wraps the string's bytes without copying, which holds because `text` outlives
    // the call. Without the abort option Qt skips illegal characters and returns altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

// With reference2001, 978307260 is written as 60; with unix1970 the number is unchanged.
Json encodeDate(double secondsSince1970, const CodingOptions& options) {
    const double offset =
        options.dateEpoch == DateEpoch::reference2001 ? kReference2001SinceUnix : 0.0;
    return secondsSince1970 - offset;
}

// Reverses encodeDate, so both need the same epoch: 60 under reference2001 gives 978307260.
// Non-numbers and non-finite values fail in the double decoder.
std::optional<double> decodeDate(const Json& json, const CodingOptions& options) {
    const auto seconds = JsonValue<double>::decode(json, options);
    if (!seconds)
        return std::nullopt;
    const double offset =
        options.dateEpoch == DateEpoch::reference2001 ? kReference2001SinceUnix : 0.0;
    return *seconds + offset;
}

} // namespace tavrin::json

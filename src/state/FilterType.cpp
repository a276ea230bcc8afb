/*
 * Maps each band shape to its stored name, its filter-text code and its localized title, and reads
 * the first two back. Stored names match exactly and may fail to match, while text codes ignore
 * case and fall back to peaking. A new shape needs an entry in each switch, in allFilterTypes and
 * in the token tests.
 */
#include "state/FilterType.h"

#include <QCoreApplication>
#include <cctype>
#include <string>

namespace tavrin {

std::string_view filterTypeRawValue(FilterType type) noexcept {
    switch (type) {
    case FilterType::peaking:
        return "peaking";
    case FilterType::lowShelf:
        return "lowShelf";
    case FilterType::highShelf:
        return "highShelf";
    case FilterType::lowpass:
        return "lowpass";
    case FilterType::highpass:
        return "highpass";
    case FilterType::notch:
        return "notch";
    case FilterType::bandpass:
        return "bandpass";
    }
    // Reached only by a value outside the enumerators, which is then stored as a peaking band.
    return "peaking";
}

std::optional<FilterType> filterTypeFromRawValue(std::string_view raw) noexcept {
    // Searching through filterTypeRawValue() keeps one table of names for both directions. Case
    // matters: "lowshelf" finds nothing.
    for (FilterType type : allFilterTypes) {
        if (filterTypeRawValue(type) == raw) {
            return type;
        }
    }
    return std::nullopt;
}

FilterType filterTypeFromTextCode(std::string_view token) noexcept {
    std::string upper(token);
    for (char& ch : upper) {
        // toupper() is undefined for negative values other than EOF, so a char above 127 has to go
        // through unsigned char first.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (upper == "LSC" || upper == "LS" || upper == "LSQ") {
        return FilterType::lowShelf;
    }
    if (upper == "HSC" || upper == "HS" || upper == "HSQ") {
        return FilterType::highShelf;
    }
    if (upper == "LP" || upper == "LPQ") {
        return FilterType::lowpass;
    }
    if (upper == "HP" || upper == "HPQ") {
        return FilterType::highpass;
    }
    if (upper == "NO" || upper == "NOTCH") {
        return FilterType::notch;
    }
    if (upper == "BP" || upper == "BPQ") {
        return FilterType::bandpass;
    }
    // "PK" has no test of its own and arrives here, so the code written for a peaking band reads
    // back correctly.
    return FilterType::peaking;
}

std::string_view filterTypeTextCode(FilterType type) noexcept {
    switch (type) {
    case FilterType::peaking:
        return "PK";
    case FilterType::lowShelf:
        return "LSC";
    case FilterType::highShelf:
        return "HSC";
    case FilterType::lowpass:
        return "LP";
    case FilterType::highpass:
        return "HP";
    case FilterType::notch:
        return "NO";
    case FilterType::bandpass:
        return "BP";
    }
    return "PK";
}

QString filterTypeTitle(FilterType type) {
    switch (type) {
    case FilterType::peaking:
        // The texts stay literal in each call so that Qt's translation tools can extract them.
        return QCoreApplication::translate("FilterType", "Peak");
    case FilterType::lowShelf:
        return QCoreApplication::translate("FilterType", "Low Shelf");
    case FilterType::highShelf:
        return QCoreApplication::translate("FilterType", "High Shelf");
    case FilterType::lowpass:
        return QCoreApplication::translate("FilterType", "Low Pass");
    case FilterType::highpass:
        return QCoreApplication::translate("FilterType", "High Pass");
    case FilterType::notch:
        return QCoreApplication::translate("FilterType", "Notch");
    case FilterType::bandpass:
        return QCoreApplication::translate("FilterType", "Band Pass");
    }
    return {};
}

} // namespace tavrin

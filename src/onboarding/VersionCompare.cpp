/*
 * Orders two version texts by cutting both into parts and comparing the parts pairwise from the
 * left; the first pair that differs decides. All-digit pairs go to the number comparison, other
 * pairs to a mixed one that uses it for the digit runs inside.
 */
#include "onboarding/VersionCompare.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace tavrin {

namespace {

// "1.2-rc3" gives "1", "2" and "rc3". The loop runs one past the end to push the last part, so an
// empty text gives one empty part. The views point into the caller's text.
std::vector<std::string_view> splitParts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '_') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Digit runs compared by value (leading zeros ignored, then length, then digits).
int compareNumbers(std::string_view a, std::string_view b) {
    // Keeps the last digit, so "000" becomes "0". No integer is formed, so a run of any length
    // compares without overflow: "010" against "9" becomes "10" against "9", and the longer wins.
    const auto trim = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0')
            s.remove_prefix(1);
        return s;
    };
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// "rc10" is above "rc9": the letters match, then 10 beats 9 as a number.
int compareNatural(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            if (const int c = compareNumbers(a.substr(i, ei - i), b.substr(j, ej - j)))
                return c;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // One text is the start of the other here, and the longer is greater: "beta2" is above "beta".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const auto pa = splitParts(a);
    const auto pb = splitParts(b);
    for (std::size_t k = 0; k < std::max(pa.size(), pb.size()); ++k) {
        // The shorter version is filled up with "0", so "1.2" equals "1.2.0".
        const std::string_view x = k < pa.size() ? pa[k] : "0";
        const std::string_view y = k < pb.size() ? pb[k] : "0";
        const bool numeric = !x.empty() && !y.empty() && std::all_of(x.begin(), x.end(), isDigit) &&
                             std::all_of(y.begin(), y.end(), isDigit);
        if (const int c = numeric ? compareNumbers(x, y) : compareNatural(x, y))
            return c;
    }
    return 0;
}

} // namespace tavrin

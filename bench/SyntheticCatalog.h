#pragma once

// A headphone catalogue larger than the shipped one, for the search benchmarks: brands,
// model words, sources and forms mixed the way the real data mixes them.
#include "state/autoeq/AutoEQCatalog.h"

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tavrin::bench {

inline std::vector<HeadphoneEntry> syntheticHeadphones(unsigned seed, int count = 10000) {
    const char* brands[] = {"Sennheiser", "AKG",   "Beyerdynamic", "Sony",  "Audio-Technica",
                            "HiFiMAN",    "Focal", "Moondrop",     "Shure", "Audeze",
                            "Koss",       "Bose",  "Philips",      "Grado", "Fostex"};
    const char* sources[] = {"oratory1990", "Rtings", "crinacle", "Innerfidelity"};
    const char* forms[] = {"over-ear", "in-ear", "earbud", "on-ear"};
    const char* words[] = {"Pro", "Studio", "Wireless", "MK2", "Edition", "Open", "Closed", "X"};
    std::mt19937 random(seed);
    std::vector<HeadphoneEntry> entries;
    entries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        HeadphoneEntry e;
        e.brand = brands[random() % std::size(brands)];
        e.model = e.brand + " " + std::string(1, char('A' + random() % 26)) +
                  std::to_string(random() % 2000) + " " + words[random() % std::size(words)];
        e.source = sources[random() % std::size(sources)];
        e.form = forms[random() % std::size(forms)];
        e.id = e.source + "|" + e.form + "|" + e.model + "|" + std::to_string(i);
        // A real entry carries about ten filters; their copy is part of the cost.
        e.filters.assign(10, AutoEQFilter{"PK", 1000.0, -2.0, 1.0});
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace tavrin::bench

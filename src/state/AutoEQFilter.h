#pragma once

#include <string>

namespace tavrin {

/// One filter of a headphone correction as the correction database writes it. The
/// type token is kept as written ("PK" by default); the response reads "LSC"/"LS"/"LSQ"
/// as a low shelf, "HSC"/"HS"/"HSQ" as a high shelf (any case) and everything else as
/// peaking. Plain value; any thread.
struct AutoEQFilter {
    std::string typeToken = "PK";
    double frequency = 1000.0;
    double gainDB = 0.0;
    double q = 0.707;

    bool operator==(const AutoEQFilter&) const = default;
};

} // namespace tavrin

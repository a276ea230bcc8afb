/*
 * Reads the first processor's block of /proc/cpuinfo into a map, reduces it to a summary line and
 * a list of vector flags, and adds both to the benchmark context during static initialisation.
 * info() does the reading on its first call and keeps the result until exit, so the context and
 * the two public functions give the same strings. Missing data becomes placeholder text, not an
 * error.
 */
#include "ProcessorInfo.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace tavrin::bench {
namespace {

// The fields of the first processor in /proc/cpuinfo.
std::map<std::string, std::string> firstProcessor() {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            // Blank lines before the first field are skipped; the first one after it ends the
            // block, so later processors are not read.
            if (!fields.empty()) {
                break;
            }
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        // Keys are padded before the colon: "model", two tabs and ": 85" must be stored under
        // "model" for the lookups below to find it.
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.pop_back();
        }
        const auto value = line.find_first_not_of(' ', colon + 1);
        fields[key] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

std::string summary(const std::map<std::string, std::string>& f) {
    const auto get = [&](const char* k) {
        const auto it = f.find(k);
        return it == f.end() ? std::string("?") : it->second;
    };
    if (f.empty()) {
        return "unknown processor";
    }
    return get("vendor_id") + ", family " + get("cpu family") + " model " + get("model") + " (" +
           get("model name") + ")";
}

std::string vectorFlags(const std::map<std::string, std::string>& f) {
    const auto it = f.find("flags");
    if (it == f.end()) {
        return "?";
    }
    std::istringstream words(it->second);
    std::string word, kept;
    for (; words >> word;) {
        const std::string_view w = word;
        // Prefixes take in whole families, so avx2 and avx512f are kept; fma has to match exactly,
        // so fma4 is not.
        if (w.starts_with("sse") || w.starts_with("avx") || w == "fma" || w.starts_with("amx")) {
            kept += (kept.empty() ? "" : " ") + word;
        }
    }
    return kept;
}

struct Info {
    std::string summary, flags;
    Info() {
        const auto f = firstProcessor();
        // Qualified because the member of the same name hides the function here.
        summary = tavrin::bench::summary(f);
        flags = vectorFlags(f);
    }
};

const Info& info() {
    static const Info i;
    return i;
}

// In the context every run prints before its figures.
const bool registered = [] {
    benchmark::AddCustomContext("processor", info().summary);
    benchmark::AddCustomContext("processor_vector_flags", info().flags);
    return true;
}();

} // namespace

const std::string& processorSummary() {
    return info().summary;
}

const std::string& processorVectorFlags() {
    return info().flags;
}

} // namespace tavrin::bench

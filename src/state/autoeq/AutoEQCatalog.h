#pragma once

#include "state/autoeq/HeadphoneEntry.h"
#include "state/json/JsonValue.h"

#include <QString>
#include <QUrl>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

/// The headphone-correction catalogue: the resource "AutoEQCatalog.json" that ships
/// beside the program, made from the public AutoEq database, with its credit line, web
/// address and licence. It never changes after it is created, so it is read from any
/// thread without locking.
///
/// File format: a JSON object {"v": int, "attribution": text, "url": text, "license":
/// text, "entries": [...]}, strict at the top level (a listed key of the wrong type, or
/// an entry that is not an object, fails the load; null counts as absent), tolerant in
/// entries ({"i","b","m","s","f","p","fl"}) and filters ({"t","c","g","q"}), where a
/// value of the wrong type takes its default.
///
/// The search index is built at creation: every entry's key text (brand, model, source
/// and form, lower-cased, joined by spaces) back to back in one byte list, with 32-bit
/// offsets, so a search compares bytes of one contiguous block.
class AutoEQCatalog {
public:
    static constexpr const char* resourceFileName = "AutoEQCatalog.json";
    static constexpr const char* licenseFileName = "AutoEQ-LICENSE.txt";
    /// Largest catalogue file that is read.
    static constexpr std::int64_t maxFileBytes = 64 * 1024 * 1024;

    /// Stores the values and builds the search index.
    AutoEQCatalog(std::int64_t catalogVersion, std::string attribution, std::string sourceURL,
                  std::string license, std::vector<HeadphoneEntry> entries);

    /// The catalogue of `resourceDirectory`, or nothing when the file is missing or does
    /// not read or decode (each failure logged under "autoeq-catalog"). Any thread.
    static std::shared_ptr<const AutoEQCatalog> load(const QString& resourceDirectory);
    /// load(), but for the application's own resources the first result (a catalogue or
    /// nothing) is kept for the life of the process; a caller arriving during the first
    /// load waits for it. Any thread.
    static std::shared_ptr<const AutoEQCatalog> shared(const QString& resourceDirectory);
    /// Where the program's resources are: "resources" beside the executable or one or two
    /// folders up (a build tree), else "../share/tavrin" (an installation). Any thread after the
    /// application object exists.
    static QString applicationResourceDirectory();

    /// Decodes a catalogue document; nothing (with `error` set) when the top level
    /// breaks the strict rules.
    static std::unique_ptr<AutoEQCatalog> decode(const json::Json& document, std::string* error);
    /// The document of a catalogue: every key written, defaults included.
    json::Json encode() const;
    static json::Json encodeEntry(const HeadphoneEntry& entry);

    /// One matching entry of a search and its score.
    struct Candidate {
        std::int32_t score;
        std::int32_t index;
    };

    /// At most `limit` entries matching every word of `query`, best first; the first
    /// `limit` entries for a blank query. `matches`, when given, receives how many
    /// entries match in all (every entry for a blank query). Any thread.
    std::vector<HeadphoneEntry> search(const QString& query, int limit,
                                       std::size_t* matches = nullptr) const;
    /// Every entry whose key text holds each space-separated word of the trimmed,
    /// lower-cased query, best first: 1500 when the model is the query (500 when it
    /// begins with it), 200 when the key text begins with it, per word 60 when the model
    /// begins with it and 25 when a later word of the key does, less one point per eight
    /// characters of the model; ties by model in code-point order, then file order.
    /// A blank query matches nothing here (search() lists the catalogue for it). With a
    /// `limit`, only the best `limit` are ordered and returned (the same ones, in the
    /// same order, as the head of the whole ranking); `matches`, when given, receives
    /// how many matched before the cut.
    std::vector<Candidate> rank(const QString& query,
                                std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                std::size_t* matches = nullptr) const;

    std::int64_t catalogVersion() const { return catalogVersion_; }
    const std::string& attribution() const { return attribution_; }
    const std::string& sourceURL() const { return sourceURL_; }
    const std::string& license() const { return license_; }
    const std::vector<HeadphoneEntry>& entries() const { return entries_; }

    /// The web address, only when it is an http or https address; any other scheme
    /// (file, javascript, a custom handler) is never opened.
    std::optional<QUrl> openableSourceURL() const;

    /// The key text of entry `index` and its lower-cased model, as the search sees them.
    std::string_view keyText(std::size_t index) const;
    std::string_view modelText(std::size_t index) const;
    std::int32_t modelLength(std::size_t index) const { return modelLengths_[index]; }

private:
    std::int64_t catalogVersion_;
    std::string attribution_;
    std::string sourceURL_;
    std::string license_;
    std::vector<HeadphoneEntry> entries_;

    std::string blob_;
    std::vector<std::int32_t> keyStart_, keyEnd_, modelStart_, modelEnd_;
    std::vector<std::string> models_;
    /// models_ in canonical composition (UTF-8), for the tie-break order.
    std::vector<std::string> modelsComposed_;
    std::vector<std::int32_t> modelLengths_;
};

} // namespace tavrin

/*
 * Reads a JSON catalogue of headphone corrections and answers text searches over it. Loading runs
 * from a size-limited file read through the parser and decoder to the constructor, and a failure
 * at one of these steps is logged and gives a null pointer. The constructor joins the lowercased
 * names of all entries into one string and keeps offsets into it in lists that share the entry
 * index. Searches only read that index: they filter and score the entries, order them, and copy
 * out the best. Loaded catalogues are handed out as shared pointers to const, and the one from the
 * application's own resource directory is kept for the life of the process.
 */
#include "state/autoeq/AutoEQCatalog.h"

#include "platform/log/Log.h"
#include "state/NameLimit.h"
#include "state/detail/BoundedFileRead.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace tavrin {
namespace {

const platform::log::Logger& catalogLog() {
    static const platform::log::Logger instance = platform::log::makeLogger("autoeq-catalog");
    return instance;
}

// Used when the matching top-level text is absent or null, so a file without these fields still
// carries its credit.
constexpr const char* kDefaultAttribution =
    "Headphone correction presets from the AutoEq project (MIT License).";
constexpr const char* kDefaultURL = "https://github.com/jaakkopasanen/AutoEq";
constexpr const char* kDefaultLicense = "MIT";

// Goes through QString for Unicode lowercasing, so letters beyond ASCII fold too. rank() lowers
// the query the same way; the two must stay alike or matches are lost.
std::string lowered(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Narrows a size to the 32-bit form the index stores, and throws above 2147483647 instead of
// wrapping. loadFile turns the exception into a logged failure.
std::int32_t offset(std::size_t value) {
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("the catalogue is too large for its search index");
    return static_cast<std::int32_t>(value);
}

// Counts what a reader sees as characters: "e" followed by a combining accent is one. The finder
// returns -1 past the end, so empty text gives 0.
std::int32_t graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::int32_t count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

/// A tolerant member: the value when present and of the type, else nothing.
template <class T>
std::optional<T> member(const json::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    return json::decodeJson<T>(*found);
}

std::vector<AutoEQFilter> decodeFilters(const json::Json& entry) {
    const auto found = entry.find("fl");
    if (found == entry.end() || !found->is_array())
        return {};
    std::vector<AutoEQFilter> filters;
    for (const json::Json& element : *found) {
        if (!element.is_object())
            return {}; // one broken element leaves the entry without filters
        AutoEQFilter filter;
        // A field that is missing or of the wrong type keeps the default from AutoEQFilter, so it
        // does not cost the entry its other filters.
        filter.typeToken = member<std::string>(element, "t").value_or(filter.typeToken);
        filter.frequency = member<double>(element, "c").value_or(filter.frequency);
        filter.gainDB = member<double>(element, "g").value_or(filter.gainDB);
        filter.q = member<double>(element, "q").value_or(filter.q);
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Builds an entry from whatever is usable and has no failure path. Model, source and form are read
// first because the fallback brand and id are made from them.
HeadphoneEntry decodeEntry(const json::Json& object) {
    HeadphoneEntry entry;
    entry.model = boundedName(member<std::string>(object, "m").value_or(""));
    entry.source = boundedName(member<std::string>(object, "s").value_or(""));
    entry.form = member<std::string>(object, "f").value_or("other");
    if (auto brand = member<std::string>(object, "b")) {
        entry.brand = boundedName(*brand);
    } else {
        // Without a brand, the first word of the model stands in: "Alpha Two" gives "Alpha". Empty
        // parts are skipped, so leading spaces do no harm; a model that is empty or only spaces is
        // used as it is.
        const QStringList words =
            QString::fromStdString(entry.model).split(u' ', Qt::SkipEmptyParts);
        entry.brand = words.isEmpty() ? entry.model : words.front().toStdString();
    }
    // The fallback id joins source, form and model, such as "Lab|over-ear|Alpha Two". It uses the
    // bounded names, and entries equal in all three get the same id.
    entry.id = member<std::string>(object, "i")
                   .value_or(entry.source + "|" + entry.form + "|" + entry.model);
    entry.preampDB = member<double>(object, "p").value_or(0.0);
    entry.filters = decodeFilters(object);
    return entry;
}

/// A strict top-level text: absent or null gives the default, another type fails.
bool topLevelText(const json::Json& document, const char* key, const char* fallback,
                  std::string& value, std::string* error) {
    const auto found = document.find(key);
    if (found == document.end() || found->is_null()) {
        value = fallback;
        return true;
    }
    if (!found->is_string()) {
        *error = std::string("\"") + key + "\" is not a string";
        return false;
    }
    value = found->get<std::string>();
    return true;
}

std::shared_ptr<const AutoEQCatalog> loadFile(const QString& path) {
    if (!QFileInfo::exists(path)) {
        catalogLog().error("AutoEQ catalog resource not found in bundle");
        return nullptr;
    }
    const auto failed = [](const std::string& why) {
        catalogLog().error("Failed to load AutoEQ catalog: {}", why);
        return nullptr;
    };
    const auto read = detail::readBoundedFile(path, AutoEQCatalog::maxFileBytes);
    if (!read.ok())
        return failed(read.error.toStdString());
    // The view points into `read.bytes`, so `read` must stay alive until parsing is done.
    const auto parsed = json::parseJsonText(
        std::string_view(read.bytes.constData(), static_cast<std::size_t>(read.bytes.size())));
    if (!parsed.ok())
        return failed(parsed.error);
    std::string error;
    std::unique_ptr<AutoEQCatalog> catalog;
    // The length error comes from the index built in the constructor, which decode() calls;
    // decode() reports its other failures through `error`.
    try {
        catalog = AutoEQCatalog::decode(*parsed.value, &error);
    } catch (const std::length_error& tooLarge) {
        return failed(tooLarge.what());
    }
    if (!catalog)
        return failed(error);
    catalogLog().info("Loaded AutoEQ catalog: {} entries (v{})", catalog->entries().size(),
                      catalog->catalogVersion());
    return catalog;
}

} // namespace

AutoEQCatalog::AutoEQCatalog(std::int64_t catalogVersion, std::string attribution,
                             std::string sourceURL, std::string license,
                             std::vector<HeadphoneEntry> entries)
    : catalogVersion_(catalogVersion)
    , attribution_(std::move(attribution))
    , sourceURL_(std::move(sourceURL))
    , license_(std::move(license))
    , entries_(std::move(entries)) {
    // Called only for its check: rank() later casts entry positions to 32 bits without testing
    // them.
    offset(entries_.size());
    // An estimate of 48 bytes per entry that only saves reallocations; longer names still fit.
    blob_.reserve(entries_.size() * 48);
    for (auto* list : {&keyStart_, &keyEnd_, &modelStart_, &modelEnd_, &modelLengths_})
        list->reserve(entries_.size());
    models_.reserve(entries_.size());
    modelsComposed_.reserve(entries_.size());
    for (const HeadphoneEntry& entry : entries_) {
        const QString model = QString::fromStdString(entry.model).toLower();
        const std::string lm = model.toStdString();
        // Each key reads "brand model source form", lowercased. Brand "Alpha", model "Alpha Two",
        // source "Lab" and form "over-ear" give "alpha alpha two lab over-ear": as the first entry
        // its key covers bytes 0 to 28 and its model bytes 6 to 15. Keys follow each other with no
        // separator, so they must be cut out by these offsets or a match could run into the next
        // entry.
        keyStart_.push_back(offset(blob_.size()));
        blob_ += lowered(entry.brand);
        blob_ += ' ';
        modelStart_.push_back(offset(blob_.size()));
        blob_ += lm;
        modelEnd_.push_back(offset(blob_.size()));
        blob_ += ' ';
        blob_ += lowered(entry.source);
        blob_ += ' ';
        blob_ += lowered(entry.form);
        keyEnd_.push_back(offset(blob_.size()));
        models_.push_back(lm);
        // The composed form is kept for ordering ties, so two spellings of the same accented
        // letter compare equal.
        modelsComposed_.push_back(model.normalized(QString::NormalizationForm_C).toStdString());
        modelLengths_.push_back(graphemeCount(model));
    }
}

std::unique_ptr<AutoEQCatalog> AutoEQCatalog::decode(const json::Json& document,
                                                     std::string* error) {
    // Gives the error paths below a place to write when the caller passes no string.
    std::string ignored;
    if (!error)
        error = &ignored;
    if (!document.is_object()) {
        *error = "the top level is not an object";
        return nullptr;
    }
    std::int64_t version = 0;
    if (const auto found = document.find("v"); found != document.end() && !found->is_null()) {
        const auto decoded = json::decodeJson<std::int64_t>(*found);
        // Booleans are refused by name so that true cannot count as version 1. An absent or null
        // version leaves 0.
        if (!decoded || found->is_boolean()) {
            *error = "\"v\" is not an integer";
            return nullptr;
        }
        version = *decoded;
    }
    std::string attribution, url, license;
    // Evaluation stops at the first text that fails, so `error` describes that one.
    if (!topLevelText(document, "attribution", kDefaultAttribution, attribution, error) ||
        !topLevelText(document, "url", kDefaultURL, url, error) ||
        !topLevelText(document, "license", kDefaultLicense, license, error))
        return nullptr;
    // The one required member: without a list there is no catalogue, though an empty array is
    // accepted.
    const auto list = document.find("entries");
    if (list == document.end() || list->is_null()) {
        *error = "\"entries\" is missing";
        return nullptr;
    }
    if (!list->is_array()) {
        *error = "\"entries\" is not an array";
        return nullptr;
    }
    std::vector<HeadphoneEntry> entries;
    entries.reserve(list->size());
    for (const json::Json& element : *list) {
        // A non-object element fails the whole document, whereas a bad field inside an object is
        // only replaced by decodeEntry.
        if (!element.is_object()) {
            *error = "an element of \"entries\" is not an object";
            return nullptr;
        }
        entries.push_back(decodeEntry(element));
    }
    return std::make_unique<AutoEQCatalog>(version, std::move(attribution), std::move(url),
                                           std::move(license), std::move(entries));
}

// Writes the same short keys that decodeEntry reads, so the two must change together. A brand or
// id that was derived on reading is written out as an ordinary value.
json::Json AutoEQCatalog::encodeEntry(const HeadphoneEntry& entry) {
    json::Json filters = json::Json::array();
    for (const AutoEQFilter& f : entry.filters)
        filters.push_back({{"t", f.typeToken}, {"c", f.frequency}, {"g", f.gainDB}, {"q", f.q}});
    return {{"i", entry.id},           {"b", entry.brand}, {"m", entry.model},
            {"s", entry.source},       {"f", entry.form},  {"p", entry.preampDB},
            {"fl", std::move(filters)}};
}

json::Json AutoEQCatalog::encode() const {
    json::Json entries = json::Json::array();
    for (const HeadphoneEntry& entry : entries_)
        entries.push_back(encodeEntry(entry));
    return {{"v", catalogVersion_},
            {"attribution", attribution_},
            {"url", sourceURL_},
            {"license", license_},
            {"entries", std::move(entries)}};
}

std::shared_ptr<const AutoEQCatalog> AutoEQCatalog::load(const QString& resourceDirectory) {
    return loadFile(resourceDirectory + QLatin1Char('/') + QLatin1String(resourceFileName));
}

// Only the application's own directory uses the cached catalogue; another directory is loaded
// afresh on each call. Paths are made absolute and cleaned first, so two spellings with "." or
// ".." parts compare equal.
std::shared_ptr<const AutoEQCatalog> AutoEQCatalog::shared(const QString& resourceDirectory) {
    const auto absolute = [](const QString& path) {
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    };
    if (absolute(resourceDirectory) != absolute(applicationResourceDirectory()))
        return load(resourceDirectory);
    static std::mutex mutex;
    // The optional tells "not tried yet" from "tried and failed": a null result is stored too, so
    // a failed load is not repeated. The lock is held during the load, so simultaneous first
    // callers wait and the file is read once.
    static std::optional<std::shared_ptr<const AutoEQCatalog>> slot;
    std::lock_guard lock(mutex);
    if (!slot)
        slot = load(resourceDirectory);
    return *slot;
}

QString AutoEQCatalog::applicationResourceDirectory() {
    const QString exe = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {exe + QStringLiteral("/resources"), exe + QStringLiteral("/../resources"),
          exe + QStringLiteral("/../../resources"), exe + QStringLiteral("/../share/tavrin")}) {
        if (QFileInfo::exists(candidate + QLatin1Char('/') + QLatin1String(resourceFileName)))
            return QDir::cleanPath(candidate);
    }
    // Nothing was found, so the first candidate is returned anyway and a load from it reports the
    // missing file.
    return QDir::cleanPath(exe + QStringLiteral("/resources"));
}

std::optional<QUrl> AutoEQCatalog::openableSourceURL() const {
    const QUrl url(QString::fromStdString(sourceURL_), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

// The view points into `blob_` and lives no longer than the catalogue. The index is not checked
// and must be below the number of entries.
std::string_view AutoEQCatalog::keyText(std::size_t index) const {
    return std::string_view(blob_).substr(
        static_cast<std::size_t>(keyStart_[index]),
        static_cast<std::size_t>(keyEnd_[index] - keyStart_[index]));
}

std::string_view AutoEQCatalog::modelText(std::size_t index) const {
    return std::string_view(blob_).substr(
        static_cast<std::size_t>(modelStart_[index]),
        static_cast<std::size_t>(modelEnd_[index] - modelStart_[index]));
}

std::vector<HeadphoneEntry> AutoEQCatalog::search(const QString& query, int limit,
                                                  std::size_t* matches) const {
    // A blank query lists entries in file order without scoring, and reports all of them as
    // matches.
    if (query.trimmed().isEmpty()) {
        if (matches)
            *matches = entries_.size();
        // A negative limit is raised to 0 before the cast; as an unsigned size, -1 would ask for
        // everything.
        const auto count = static_cast<std::ptrdiff_t>(
            std::min(static_cast<std::size_t>(std::max(limit, 0)), entries_.size()));
        return {entries_.begin(), entries_.begin() + count};
    }
    // With no room for results the work is still done if the caller wants the count.
    if (limit <= 0 && !matches)
        return {};
    const std::size_t cap = static_cast<std::size_t>(std::max(limit, 0));
    std::vector<HeadphoneEntry> result;
    const std::vector<Candidate> ranked = rank(query, cap, matches);
    const std::size_t count = std::min(cap, ranked.size());
    result.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        result.push_back(entries_[static_cast<std::size_t>(ranked[k].index)]);
    return result;
}

// Returns at most `limit` candidates, best first, while `matches` receives the number found before
// the cut.
std::vector<AutoEQCatalog::Candidate> AutoEQCatalog::rank(const QString& query, std::size_t limit,
                                                          std::size_t* matches) const {
    if (matches)
        *matches = 0;
    const std::string q = query.trimmed().toLower().toStdString();
    // The whole phrase keeps its inner spacing, unlike the tokens. The views in both point into
    // `q`, which must outlive them.
    const std::string_view all(q);
    std::vector<std::string_view> tokens;
    // Splits on spaces and drops empty pieces: "alpha  two" gives "alpha" and "two". At the last
    // word find() returns npos, which min() turns into the text's size, and the step past it ends
    // the loop.
    for (std::size_t i = 0; i < all.size();) {
        const std::size_t end = std::min(all.find(' ', i), all.size());
        if (end > i)
            tokens.push_back(all.substr(i, end - i));
        i = end + 1;
    }
    std::vector<Candidate> candidates;
    if (tokens.empty())
        return candidates;
    candidates.reserve(std::min<std::size_t>(entries_.size(), 1024));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string_view key = keyText(i);
        const std::string_view model = modelText(i);
        // Every token must occur somewhere in the key, in any order and also in the middle of a
        // word.
        const bool matches = std::all_of(tokens.begin(), tokens.end(), [&](std::string_view token) {
            return key.find(token) != std::string_view::npos;
        });
        if (!matches)
            continue;
        // For the query "alpha two" and the key "alpha alpha two lab over-ear", the equal model
        // gives 1500. The key does not start with the phrase, so no 200. "alpha" adds 60 for
        // starting the model and 25 for starting a later word, "two" adds 25, and nine characters
        // cost 1: 1609 in total.
        std::int32_t score = 0;
        if (model.starts_with(all))
            score += model.size() == all.size() ? 1500 : 500;
        if (key.starts_with(all))
            score += 200;
        for (const std::string_view token : tokens) {
            if (model.starts_with(token))
                score += 60;
            // A word after a space inside the key: never the brand, which has none before it.
            for (std::size_t p = key.find(' '); p != std::string_view::npos;
                 p = key.find(' ', p + 1)) {
                if (key.substr(p + 1).starts_with(token)) {
                    score += 25;
                    // A token earns the word bonus once, however many words it starts.
                    break;
                }
            }
        }
        // Favours shorter models by one point per eight full characters; below eight the division
        // gives 0.
        score -= modelLengths_[i] / 8;
        candidates.push_back({score, static_cast<std::int32_t>(i)});
    }
    // File order breaks the last ties, so ordering only the head (a search lists a few
    // hundred of up to all entries, as the user types) gives the head of the full order.
    const auto before = [&](const Candidate& a, const Candidate& b) {
        if (a.score != b.score)
            return a.score > b.score;
        // UTF-8 byte order is code-point order; composed forms make equivalent texts equal.
        const std::string& left = modelsComposed_[static_cast<std::size_t>(a.index)];
        const std::string& right = modelsComposed_[static_cast<std::size_t>(b.index)];
        if (left != right)
            return left < right;
        return a.index < b.index;
    };
    // Taken before the list is cut. The pointer is meant here; the bool of the same name ended
    // with the loop.
    if (matches)
        *matches = candidates.size();
    if (limit < candidates.size()) {
        // With a limit of 0, `head` equals begin(): nothing is sorted and everything is erased,
        // leaving only the count.
        const auto head = candidates.begin() + static_cast<std::ptrdiff_t>(limit);
        std::partial_sort(candidates.begin(), head, candidates.end(), before);
        candidates.erase(head, candidates.end());
    } else {
        std::sort(candidates.begin(), candidates.end(), before);
    }
    return candidates;
}

} // namespace tavrin

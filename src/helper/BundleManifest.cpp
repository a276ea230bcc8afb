/*
 * Turns the signed file list of a plug-in bundle into values and back, and checks its signature.
 * verifyManifestSignature and parse both take the raw text, but neither calls the other: parse
 * checks fields and paths without looking at a signature. For packaging, toJson produces the text
 * and signManifest signs it; that text has to be stored byte for byte, since reformatting it
 * breaks the signature. sha256Hex gives digests in the lower-case form that parse accepts.
 */
#include "helper/BundleManifest.h"

#include "platform/audio/PluginLocation.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace tavrin::helper {

namespace {

// The vendor's release key (a build option); the signing half never leaves the release
// machine.
constexpr const char* kBuiltInVendorKey = TAVRIN_HELPER_VENDOR_KEY;

// Upper-case digits are refused, because digests are later compared as plain strings with the
// lower-case output of sodium_bin2hex.
bool isHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Listed paths are later split at '/' and opened one part at a time, where a ".." would lead out
// of the bundle. "a//b" fails on its empty middle part, "a/../b" on its second part.
bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/' || path.back() == '/' ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    using namespace platform::audio;
    // The manifest cannot hold its own hash, and the signature is made from the finished manifest,
    // so neither can be listed.
    return path != kBundleManifestPath && path != kBundleSignaturePath;
}

void ensureSodium() {
    // Idempotent and thread-safe; a failure leaves every verification failing.
    static const int ready = sodium_init();
    (void)ready;
}

} // namespace

std::optional<BundleManifest> BundleManifest::parse(std::string_view json) {
    const auto j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto identifier = j.find("identifier");
    const auto version = j.find("version");
    const auto files = j.find("files");
    if (identifier == j.end() || !identifier->is_string() || version == j.end() ||
        !version->is_string() || files == j.end() || !files->is_object() ||
        files->size() > kMaxFiles)
        return std::nullopt;
    BundleManifest manifest;
    manifest.identifier = identifier->get<std::string>();
    manifest.version = version->get<std::string>();
    for (const auto& [path, digest] : files->items()) {
        if (!isSafeRelativePath(path) || !digest.is_string() ||
            !isHexDigest(digest.get<std::string>()))
            return std::nullopt;
        manifest.files.emplace(path, digest.get<std::string>());
    }
    return manifest;
}

std::string BundleManifest::toJson() const {
    nlohmann::json j;
    j["identifier"] = identifier;
    j["version"] = version;
    // Set even when there are no files, so that the text still has the "files" object that parse
    // requires.
    j["files"] = nlohmann::json::object();
    for (const auto& [path, digest] : files)
        j["files"][path] = digest;
    return j.dump(2) + "\n";
}

// Takes one part from each side until both strings are used up. "1.10" is newer than "1.9",
// because "10" has more digits than "9". For "1.0.1" against "1" the absent parts become "0", so
// the third pair, "1" and "0", decides. A part such as "0b" makes its pair compare as text.
int compareBundleVersions(std::string_view a, std::string_view b) {
    const auto nextPart = [](std::string_view& rest) {
        const auto dot = rest.find('.');
        const auto part = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        return part;
    };
    const auto isNumber = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    while (!a.empty() || !b.empty()) {
        auto left = nextPart(a);
        auto right = nextPart(b);
        if (left.empty())
            left = "0";
        if (right.empty())
            right = "0";
        if (isNumber(left) && isNumber(right)) {
            // Leading zeros do not count; then the longer number is the larger.
            left.remove_prefix(std::min(left.find_first_not_of('0'), left.size() - 1));
            // The limit of size - 1 leaves one digit of an all-zero part: "000" becomes "0", not
            // an empty string.
            right.remove_prefix(std::min(right.find_first_not_of('0'), right.size() - 1));
            if (left.size() != right.size())
                return left.size() < right.size() ? -1 : 1;
        }
        // Digit strings of equal length sort as text in the same order as by value, so one
        // comparison serves both cases.
        if (const int order = left.compare(right); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

const VendorKey& builtInVendorKey() {
    static const VendorKey key = *parseVendorKey(kBuiltInVendorKey);
    return key;
}

std::optional<VendorKey> parseVendorKey(std::string_view base64) {
    ensureSodium();
    VendorKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    // Given &end, libsodium stops at the first character it cannot use and may still report
    // success, so the length and end tests are what refuse a short key or left-over text. The
    // listed white space is skipped, a trailing newline included.
    if (sodium_base642bin(key.data(), key.size(), base64.data(), base64.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != key.size() || end != base64.data() + base64.size())
        return std::nullopt;
    return key;
}

bool verifyManifestSignature(std::string_view manifestBytes, std::string_view signatureText,
                             const VendorKey& key) {
    ensureSodium();
    unsigned char signature[crypto_sign_BYTES];
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(signature, sizeof signature, signatureText.data(), signatureText.size(),
                          " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != sizeof signature)
        return false;
    // Only white space may follow the signature.
    for (const char* p = end; p != signatureText.data() + signatureText.size(); ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return false;
    // The signature covers the bytes as given, so a manifest with the same fields but different
    // spacing fails.
    return crypto_sign_verify_detached(signature,
                                       reinterpret_cast<const unsigned char*>(manifestBytes.data()),
                                       manifestBytes.size(), key.data()) == 0;
}

std::string signManifest(std::string_view manifestBytes, const SigningKey& secretKey) {
    ensureSodium();
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char*>(manifestBytes.data()),
                         manifestBytes.size(), secretKey.data());
    // The macro counts the closing zero byte: 64 signature bytes make 88 characters, so 89 are
    // reserved and the resize below drops the last.
    std::string text(sodium_base64_ENCODED_LEN(sizeof signature, sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), signature, sizeof signature,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text + "\n";
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

} // namespace tavrin::helper

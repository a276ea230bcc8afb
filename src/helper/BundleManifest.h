#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

/// The signed manifest that every plug-in bundle carries: its identifier, its version
/// and the SHA-256 of every file it holds, signed with the vendor's Ed25519 key.
///
/// Layout inside a bundle (see platform/audio/PluginLocation.h):
///   Contents/Manifest.json  {"identifier":"...","version":"...","files":{"rel/path":"hex"}}
///   Contents/Manifest.sig   base64 of the 64-byte detached Ed25519 signature over the
///                           exact bytes of Manifest.json
/// The two manifest files are the only files a bundle may hold that the manifest does
/// not list.
///
/// Threading: plain values and functions; any thread.
namespace tavrin::helper {

using VendorKey = std::array<unsigned char, 32>;
using SigningKey = std::array<unsigned char, 64>;

struct BundleManifest {
    std::string identifier;
    std::string version;
    /// Relative path ("Contents/Linux/TavrinDriver.so") → lower-case hex SHA-256.
    std::map<std::string, std::string> files;

    bool operator==(const BundleManifest&) const = default;

    /// The manifest, or absent when the text is not one: not JSON, a field missing or
    /// of the wrong type, a path that is absolute, empty, has "." or ".." parts or
    /// names a manifest file, a hash that is not 64 lower-case hex digits, or more
    /// than kMaxFiles entries.
    static std::optional<BundleManifest> parse(std::string_view json);
    std::string toJson() const;

    static constexpr std::size_t kMaxFiles = 4096;
};

/// Orders two manifest versions: dot-separated parts, compared as numbers when both are
/// digits and as text otherwise; a missing part counts as 0 ("1.0" == "1"). Negative
/// when `a` is older.
int compareBundleVersions(std::string_view a, std::string_view b);

/// The vendor key compiled into the helper (a build option).
const VendorKey& builtInVendorKey();
/// A key from its base64 text (standard alphabet), or absent.
std::optional<VendorKey> parseVendorKey(std::string_view base64);

/// Whether `signatureText` (base64, surrounding white space ignored) is a valid
/// signature of `manifestBytes` by `key`.
bool verifyManifestSignature(std::string_view manifestBytes, std::string_view signatureText,
                             const VendorKey& key);
/// The base64 signature of `manifestBytes`, for packaging and tests.
std::string signManifest(std::string_view manifestBytes, const SigningKey& secretKey);

/// Lower-case hex SHA-256 of a byte string.
std::string sha256Hex(std::string_view bytes);

} // namespace tavrin::helper

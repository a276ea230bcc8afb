/*
 * Turns outside text into a bounded file name and looks for a name that nothing in the folder
 * holds. A name found free can be taken before it is used, so commitWithoutOverwrite() treats the
 * commit itself as the decision and asks for another name when it is refused. Numbered, random and
 * plain candidates are all built by withSuffix(), which shortens the base and leaves suffix and
 * extension whole.
 */
#include "features/recording/RecordingFileNames.h"

#include <fmt/format.h>
#include <random>
#include <system_error>

namespace tavrin::recording_names {

namespace {

/// Extensions longer than this are treated as part of the name when cutting.
constexpr std::size_t kMaxKeptExtension = 16;
/// Random suffixes tried before giving up on a folder flooded with names.
constexpr int kUniqueAttempts = 1000;

/// The longest prefix of `text` of at most `bytes` bytes that ends on a UTF-8 character
/// boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // The text is longer than the limit, so text[cut] exists. Stepping back over continuation
    // bytes (10xxxxxx) avoids splitting a character: "aé" is 3 bytes, and a limit of 2 gives "a".
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// Only a definite not_found frees a name; a query that fails for another reason counts as taken.
bool nameTaken(const std::filesystem::path& path) {
    std::error_code error;
    // A dangling link is a name that is taken as well.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

std::string withSuffix(std::string_view base, std::string_view suffix, std::string_view extension) {
    const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
    // The base gets what suffix, dot and extension leave over: " 12" and "flac" need 3 + 5 bytes,
    // so 247 of 255 remain. A tail longer than the limit leaves no room instead of wrapping.
    const std::size_t room = kMaxNameBytes > tail ? kMaxNameBytes - tail : 0;
    std::string name(utf8Prefix(base, room));
    name += suffix;
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

} // namespace

std::string sanitizedFileName(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // The unsigned byte keeps UTF-8 bytes from 0x80 up out of the control range, where a
        // signed char would be negative.
        if (byte < 0x20 || byte == 0x7F)
            continue;
        clean += ch == '/' ? '-' : ch;
    }
    if (clean.empty() || clean == "." || clean == "..")
        return "Recording";
    if (clean.size() <= kMaxNameBytes)
        return clean;
    // A dot at position 0 starts a hidden name, not an extension. A 300-byte name ending in
    // ".flac" keeps the ending, and its base is cut to 250 bytes.
    const std::size_t dot = clean.rfind('.');
    if (dot != std::string::npos && dot > 0 && clean.size() - dot - 1 <= kMaxKeptExtension)
        return withSuffix(std::string_view(clean).substr(0, dot), "", clean.substr(dot + 1));
    return std::string(utf8Prefix(clean, kMaxNameBytes));
}

std::filesystem::path freeRecordingPath(const std::filesystem::path& folder,
                                        std::string_view baseName, std::string_view extension) {
    const std::string base = sanitizedFileName(baseName);
    const std::string ext = extension.empty() ? std::string() : sanitizedFileName(extension);
    // The first round has no suffix, so the candidates run "Take.wav", "Take 2.wav", "Take 3.wav"
    // and so on.
    for (int n = 1; n <= kMaxNumberedName; ++n) {
        const auto candidate =
            folder / withSuffix(base, n == 1 ? std::string() : fmt::format(" {}", n), ext);
        if (!nameTaken(candidate))
            return candidate;
    }
    std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        const auto candidate =
            folder / withSuffix(base, fmt::format(" {:08x}", std::uint32_t(rng())), ext);
        if (!nameTaken(candidate))
            return candidate;
    }
    // Practically unreachable; the no-replace commit still refuses to overwrite.
    return folder / withSuffix(base, fmt::format(" {:016x}", rng()), ext);
}

std::filesystem::path commitWithoutOverwrite(platform::media::OutputFile& file,
                                             const std::filesystem::path& target) {
    std::filesystem::path candidate = target;
    // extension() includes the dot, while withSuffix() adds its own, so the dot is removed here.
    const std::string extension =
        target.has_extension() ? target.extension().string().substr(1) : std::string();
    // The first attempt uses the target as given; each refusal looks in the folder again, so names
    // taken meanwhile are skipped.
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        if (file.commitAs(candidate))
            return file.path();
        candidate = freeRecordingPath(target.parent_path(), target.stem().string(), extension);
    }
    throw platform::media::AudioFileError(
        fmt::format("“{}” could not be saved: every free name was taken.", file.displayName()));
}

} // namespace tavrin::recording_names

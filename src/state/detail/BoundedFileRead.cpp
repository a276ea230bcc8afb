/*
 * Maps the outcome of the platform layer's bounded read onto BoundedFileRead, giving each failure
 * its sentence, and adds the NUL check on the bytes read.
 */
#include "state/detail/BoundedFileRead.h"

#include "platform/paths/Paths.h"

namespace tavrin::detail {

BoundedFileRead readBoundedFile(const QString& path, std::int64_t cap, bool refuseNul) {
    using Failure = BoundedFileRead::Failure;
    using platform::paths::ReadFailure;
    const auto read = platform::paths::readFileBounded(path, cap);
    BoundedFileRead result;
    switch (read.failure) {
    case ReadFailure::none:
        break;
    // A missing file shares Failure::unreadable with other read errors, so only the sentence tells
    // them apart.
    case ReadFailure::missing:
        return {{}, Failure::unreadable, QStringLiteral("No such file or directory.")};
    case ReadFailure::notRegularFile:
        return {{}, Failure::notRegularFile, QStringLiteral("The item is not a regular file.")};
    case ReadFailure::tooLarge:
        return {{}, Failure::tooLarge, QStringLiteral("The file is too large.")};
    case ReadFailure::unreadable:
        return {{}, Failure::unreadable, QStringLiteral("The file could not be read.")};
    }
    // Runs only after a successful read; an empty file passes, and a refusal returns no bytes.
    if (refuseNul && read.bytes.contains('\0'))
        return {{}, Failure::containsNul, QStringLiteral("The file holds binary data.")};
    result.bytes = read.bytes;
    return result;
}

} // namespace tavrin::detail

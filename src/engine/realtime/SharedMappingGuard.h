#pragma once

#include <cstddef>

namespace tavrin {

/// Makes reads of a shared mapping survive another process shrinking the file behind it.
///
/// Touching a page of a shared mapping past its file's end raises SIGBUS, and no check
/// before a read can close the window in which the other process truncates. So the
/// process keeps a handler: a SIGBUS inside a registered mapping replaces that whole
/// mapping with zero pages (read-only, anonymous) and returns, the faulting read then
/// finishes on zeros, and the owner learns of it from sharedMappingGuardReplaced(). A
/// SIGBUS anywhere else goes on to the handler that was there before (by default it
/// ends the process, as it would have).
///
/// Threading: add and remove from any thread but not from the handler; a mapping is
/// removed (and only then unmapped) once no thread reads it any more. The registry
/// takes no lock, so the handler may run on any thread at any time.
class SharedMappingGuard {
public:
    /// Guards [base, base + length). False when the handler cannot be installed or every
    /// slot is taken; the mapping must not then be read.
    static bool add(const void* base, std::size_t length) noexcept;
    static void remove(const void* base) noexcept;
    /// Whether a fault replaced the mapping at `base` with zero pages.
    static bool replaced(const void* base) noexcept;
};

} // namespace tavrin

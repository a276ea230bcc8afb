#pragma once

namespace tavrin {

/// Sets flush-to-zero, then denormals-are-zero, in the calling thread's MXCSR so
/// decaying filter and reverb tails never fall into slow denormal arithmetic.
/// Affects only the calling thread; never undone. Every IO proc calls it first,
/// on every cycle, because the server may run callbacks on threads we don't own.
/// Real-time safe.
void enableFlushToZero() noexcept;

} // namespace tavrin

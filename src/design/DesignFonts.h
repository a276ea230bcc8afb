#pragma once

#include <QString>

namespace tavrin::design {

/// The bundled fonts: Inter (regular, medium, semibold, bold) for text and DejaVu Sans
/// Mono for numeric read-outs, whose digits are all one width. Loaded once from the
/// library's resources; the families fall back to the platform's when loading fails.
///
/// Threading: main thread.
class DesignFonts {
public:
    /// Loads the fonts into the application's font database (idempotent).
    static void load();
    static QString uiFamily();
    static QString monoFamily();
};

} // namespace tavrin::design

#pragma once

#include "pages/PageRegistry.h"

namespace tavrin::app {

/// Registers every page family's QML types (once) and adds its pages to `registry`.
/// The build writes its body from the families it builds (cmake/TavrinPages.cmake).
/// [main thread]
void registerPageFamilies(pages::PageRegistry& registry);

} // namespace tavrin::app

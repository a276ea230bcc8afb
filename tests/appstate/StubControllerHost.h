#pragma once

#include "appstate/ControllerHost.h"

namespace tavrin::test {

/// Stands in for the state a controller belongs to: counts the saves asked for and
/// answers the two switches as a test sets them.
class StubControllerHost : public ControllerHost {
public:
    void scheduleSave() override { ++saves; }
    bool isApplyingExternalState() const override { return applyingExternalState; }
    bool isComparing() const override { return comparing; }

    int saves = 0;
    bool applyingExternalState = false;
    bool comparing = false;
};

} // namespace tavrin::test

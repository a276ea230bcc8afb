#pragma once

namespace tavrin {

/// What a domain controller asks of the state that owns it: the save schedule and the
/// two switches every push into the engine checks. Controllers hold this, not the
/// whole state, so each can be built over a stand-in.
///
/// Threading: [main thread] every call.
class ControllerHost {
public:
    virtual ~ControllerHost() = default;
    /// Snapshots every persisted section now and writes it after the save delay.
    virtual void scheduleSave() = 0;
    /// While a whole state arrives from outside, change handlers neither push nor save.
    virtual bool isApplyingExternalState() const = 0;
    /// Compare against the unprocessed sound: every processing stage counts as off.
    virtual bool isComparing() const = 0;
};

} // namespace tavrin

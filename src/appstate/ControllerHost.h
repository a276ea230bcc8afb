#pragma once

#include "platform/log/Log.h"

namespace tavrin {

class ShellHost;

/// What a domain controller asks of the state that owns it: the save schedule, the two
/// switches every push into the engine checks, and the shell. Controllers hold this,
/// not the whole state, so each can be built over a stand-in.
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
    /// The application shell; by default one that shows nothing.
    virtual ShellHost& shell() const;

    /// The "state" logger the state and its controllers share.
    static const platform::log::Logger& log();
};

} // namespace tavrin

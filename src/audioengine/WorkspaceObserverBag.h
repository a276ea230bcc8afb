#pragma once

#include "platform/power/PowerNotificationCenter.h"

#include <vector>

namespace tavrin {

/// Holds the tokens of the engine's sleep and wake observers and removes every one of
/// them, in list order, from the notification centre when it is destroyed, so that
/// nothing is called for an owner that is gone.
///
/// Threading: used on its owner's thread (the main thread for the engine). Its
/// destructor waits for observer runs in progress on other threads (see
/// PowerNotificationCenter::removeObserver).
class WorkspaceObserverBag {
public:
    explicit WorkspaceObserverBag(platform::power::PowerNotificationCenter& center =
                                      platform::power::PowerNotificationCenter::shared())
        : center_(center) {}
    ~WorkspaceObserverBag();
    // One owner: a copy would remove the same tokens twice.
    WorkspaceObserverBag(const WorkspaceObserverBag&) = delete;
    WorkspaceObserverBag& operator=(const WorkspaceObserverBag&) = delete;

    void append(platform::power::ObserverToken token) { tokens_.push_back(token); }
    const std::vector<platform::power::ObserverToken>& tokens() const { return tokens_; }
    platform::power::PowerNotificationCenter& center() const { return center_; }

private:
    platform::power::PowerNotificationCenter& center_;
    std::vector<platform::power::ObserverToken> tokens_;
};

} // namespace tavrin

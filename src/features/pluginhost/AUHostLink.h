// LV2 hosting: how the plug-in thread's work reaches its host.
#pragma once

#include "features/pluginhost/AUHost.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace tavrin {

/// How the plug-in thread's work reaches the host: its results are posted to the
/// host's scheduler while the host is there, and dropped once it has gone (the host
/// does not wait for that work).
struct AUHost::Link {
    Link(platform::dispatch::Scheduler* scheduler, QObject* host)
        : scheduler_(scheduler)
        , host_(host) {}

    /// Whether the host has gone. Any thread.
    bool isCut() const { return cut_.load(); }
    /// Posts `fn` to the host's scheduler, with the host as its context; drops it when
    /// the host has gone. Any thread.
    void post(std::function<void()> fn) {
        const std::lock_guard lock(mutex_);
        if (host_ != nullptr)
            scheduler_->post(std::move(fn), host_);
    }
    /// Nothing reaches the host after this returns. [main thread]
    void cut() {
        cut_.store(true);
        const std::lock_guard lock(mutex_);
        host_ = nullptr;
    }

private:
    std::mutex mutex_;
    platform::dispatch::Scheduler* scheduler_;
    QObject* host_;
    std::atomic<bool> cut_{false};
};

} // namespace tavrin

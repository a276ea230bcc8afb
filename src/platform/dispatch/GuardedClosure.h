#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

namespace tavrin::platform::dispatch::detail {

/// A closure that runs only while its optional context object is alive. Built on
/// any thread; run on the thread the context lives on.
class GuardedClosure {
public:
    GuardedClosure(std::function<void()> fn, QObject* context)
        : fn_(std::move(fn))
        , context_(context)
        , hasContext_(context != nullptr) {}

    /// Whether running now would call the closure.
    bool isLive() const { return fn_ && (!hasContext_ || !context_.isNull()); }

    void operator()() const {
        if (isLive())
            fn_();
    }

private:
    std::function<void()> fn_;
    QPointer<QObject> context_;
    bool hasContext_ = false;
};

} // namespace tavrin::platform::dispatch::detail

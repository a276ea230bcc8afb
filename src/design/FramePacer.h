#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <vector>

namespace tavrin::design {

/// One clock for everything live on screen: meters, spectra and scopes publish on
/// their own unaligned schedules (about 30 a second each), and a window redrawn for
/// each would draw two or three times as many frames as any of them shows. Work handed
/// here runs at the next shared frame, at most kFramesPerSecond times a second, so
/// every live view that changed is drawn in the same frame. A key already waiting keeps
/// its place (the newest value is read when the work runs). The clock runs only while
/// work waits.
///
/// Threading: [main thread].
class FramePacer : public QObject {
public:
    static constexpr int kFramesPerSecond = 30;

    static FramePacer& instance();

    /// Runs `work` at the next frame unless `key` already waits; nothing runs once any
    /// of `guards` is gone (the view, and what its work reads: a page's model can
    /// outlive the state it shows by a moment as a window closes).
    void schedule(const void* key, std::initializer_list<QObject*> guards,
                  std::function<void()> work);
    void schedule(const void* key, QObject* context, std::function<void()> work) {
        schedule(key, {context}, std::move(work));
    }
    /// Runs what waits now, for a caller that draws one frame on demand (a page shot, a
    /// test that settles the window before reading it).
    void flushNow();

private:
    FramePacer();
    void flush();

    struct Waiting {
        const void* key;
        std::vector<QPointer<QObject>> guards;
        std::function<void()> work;
    };
    std::vector<Waiting> waiting_;
    QTimer timer_;
    QElapsedTimer sinceFrame_;
};

} // namespace tavrin::design

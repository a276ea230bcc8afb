#include "platform/dispatch/Dispatch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace tavrin::platform::dispatch {

bool waitUntil(const std::function<bool()>& predicate, Seconds timeout) {
    if (predicate())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    // About 30 years at most, so the conversion cannot overflow.
    const double seconds = timeout.count() > 0 ? std::min(timeout.count(), 1e9) : 0;
    const auto limitMs = static_cast<qint64>(seconds * 1000.0);

    // The loop wakes for posted work at once; the poll catches conditions other threads
    // change without posting anything.
    QEventLoop loop;
    bool satisfied = false;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate())
            satisfied = true;
        if (satisfied || elapsed.elapsed() >= limitMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return satisfied || predicate();
}

} // namespace tavrin::platform::dispatch

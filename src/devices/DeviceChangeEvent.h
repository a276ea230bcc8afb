#pragma once

#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tavrin {

/// The output device the application plays to has changed.
struct DeviceChangeEvent {
    std::string deviceUID;
    std::string deviceName; ///< as the user sees it

    bool operator==(const DeviceChangeEvent&) const = default;
};

/// The one fan-out point for output-device changes: every subscribed closure hears
/// every published event, synchronously, inside publish(). No queueing, replay or
/// filtering.
///
/// A subscription lives until its token is cancelled or the publisher is destroyed;
/// dropping a token does not cancel it.
///
/// Threading: the publisher and its tokens belong to the main thread, so the handler
/// map needs no lock.
class DeviceChangePublisher {
public:
    using Handler = std::function<void(const DeviceChangeEvent&)>;
    using Handlers = std::map<QUuid, Handler>;

    class Token {
    public:
        Token(QUuid id, std::weak_ptr<Handlers> handlers)
            : id_(id)
            , handlers_(std::move(handlers)) {}

        /// Ends the subscription while the publisher lives; harmless twice or after it
        /// is gone.
        void cancel();
        const QUuid& id() const { return id_; }

    private:
        QUuid id_;
        // The publisher's handler map, held weakly: a token may outlive its publisher.
        std::weak_ptr<Handlers> handlers_;
    };

    DeviceChangePublisher();

    std::shared_ptr<Token> subscribe(Handler handler);
    /// Logs the event and calls each closure registered now once with it. A closure
    /// added during delivery hears only later events.
    void publish(const DeviceChangeEvent& event);

    const Handlers& handlers() const { return *handlers_; }

private:
    std::shared_ptr<Handlers> handlers_;
};

} // namespace tavrin

/*
 * Keeps the subscribers' closures in a shared map keyed by random UUIDs and calls them in key
 * order, so delivery order has nothing to do with the order of subscription.
 */
#include "devices/DeviceChangeEvent.h"

#include "platform/log/Log.h"

namespace tavrin {

void DeviceChangePublisher::Token::cancel() {
    if (auto handlers = handlers_.lock())
        handlers->erase(id_);
}

DeviceChangePublisher::DeviceChangePublisher()
    : handlers_(std::make_shared<Handlers>()) {}

std::shared_ptr<DeviceChangePublisher::Token> DeviceChangePublisher::subscribe(Handler handler) {
    const QUuid id = QUuid::createUuid();
    (*handlers_)[id] = std::move(handler);
    return std::make_shared<Token>(id, handlers_);
}

void DeviceChangePublisher::publish(const DeviceChangeEvent& event) {
    static const auto log = platform::log::makeLogger("device-events");
    log.info("output device changed → {} [{}] ({} subscriber(s))", event.deviceName,
             event.deviceUID, handlers_->size());
    // Subscribing or cancelling from inside a closure changes the map, not this copy.
    const Handlers snapshot = *handlers_;
    // A closure cancelled by an earlier one in this round is still called, because the copy holds
    // it.
    for (const auto& [id, handler] : snapshot)
        handler(event);
}

} // namespace tavrin

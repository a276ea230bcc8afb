#pragma once

#include "platform/audio/AudioServer.h"

#include <functional>
#include <memory>

namespace tavrin::platform::dispatch {
class SerialQueue;
}

namespace tavrin {

/// The single owner of one property-listener registration with the audio server.
/// Registers in its constructor; `registered()` tells whether that succeeded (owners
/// keep only listeners that registered). invalidate() or destruction removes the
/// registration with the same object, address, queue and block object.
///
/// Threading: construct, invalidate and destroy on one thread at a time (the owner's,
/// usually the main thread). The block runs on `queue`; owners capture themselves
/// weakly in it, since a notice may still arrive after they are gone.
class AudioPropertyListener {
public:
    using Block =
        std::function<void(std::uint32_t count, const platform::audio::PropertyAddress* addresses)>;

    AudioPropertyListener(platform::audio::AudioObjectID objectID,
                          const platform::audio::PropertyAddress& address,
                          std::shared_ptr<platform::dispatch::SerialQueue> queue, Block block);
    ~AudioPropertyListener();
    AudioPropertyListener(const AudioPropertyListener&) = delete;
    AudioPropertyListener& operator=(const AudioPropertyListener&) = delete;

    /// Removes the registration when it is in force; otherwise does nothing.
    void invalidate();

    bool registered() const { return registered_; }
    platform::audio::AudioObjectID objectID() const { return objectID_; }
    const platform::audio::PropertyAddress& address() const { return address_; }

private:
    platform::audio::AudioObjectID objectID_;
    platform::audio::PropertyAddress address_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    platform::audio::PropertyListenerBlock block_;
    bool registered_ = false;
};

} // namespace tavrin

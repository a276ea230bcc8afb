/*
 * Ties one property registration at the audio server to an object's lifetime: the constructor
 * registers it, and invalidate() removes it at most once, whether called directly or by the
 * destructor.
 */
#include "devices/AudioPropertyListener.h"

#include "platform/dispatch/Dispatch.h"

namespace tavrin {

using platform::audio::AudioServer;

AudioPropertyListener::AudioPropertyListener(platform::audio::AudioObjectID objectID,
                                             const platform::audio::PropertyAddress& address,
                                             std::shared_ptr<platform::dispatch::SerialQueue> queue,
                                             Block block)
    : objectID_(objectID)
    , address_(address)
    , queue_(std::move(queue))
    , block_(std::make_shared<const platform::audio::PropertyListenerFunction>(std::move(block))) {
    // Any status but OK leaves registered_ false, which turns invalidate() and the destructor into
    // no-ops.
    registered_ = AudioServer::current().addPropertyListener(objectID_, address_, queue_, block_) ==
                  platform::audio::kStatusOK;
}

AudioPropertyListener::~AudioPropertyListener() {
    invalidate();
}

void AudioPropertyListener::invalidate() {
    if (!registered_)
        return;
    // The removal's status is of no use: the registration is gone either way.
    AudioServer::current().removePropertyListener(objectID_, address_, queue_, block_);
    // Cleared so that the destructor, after an explicit call, finds nothing left to remove.
    registered_ = false;
}

} // namespace tavrin

#pragma once

#include "platform/UserFacingError.h"

#include <string>

namespace tavrin {

/// A failure of recording itself, in the domain "Tavrin.Recording": what() is the
/// sentence shown to the user, code() tells the failures apart. Failures of the file
/// services (platform::media::AudioFileError) pass through unchanged instead.
class RecordingError : public UserFacingError {
public:
    static constexpr const char* kDomain = "Tavrin.Recording";

    enum Code : int {
        chainFormat = 1,      ///< "Could not describe the chain format"
        rateConverter = 2,    ///< "Could not build the rate converter"
        conversion = 4,       ///< the rate converter failed without a reason of its own
        mp3EncoderStart = 10, ///< "The MP3 encoder failed to start"
        mp3Settings = 11,     ///< "The MP3 encoder rejected its settings"
        mp3OpenFile = 12,     ///< "Could not open the file for writing"
        mp3Encode = 13,       ///< "MP3 encode failed (code N)"
        alreadyRunning = 20,  ///< "A recording is already running"
        noRecorderRing = 21,  ///< the output stage has no recorder buffer
    };

    RecordingError(Code code, const std::string& sentence)
        : UserFacingError(sentence)
        , code_(code) {}
    /// An error without a sentence of its own gets the generic one for its code.
    explicit RecordingError(Code code)
        : RecordingError(code, "The operation couldn’t be completed. (Tavrin.Recording error " +
                                   std::to_string(int(code)) + ".)") {}

    Code code() const { return code_; }

private:
    Code code_;
};

} // namespace tavrin

#pragma once

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin {

/// One impulse response of the convolution library: its name, its file in the
/// library folder, a level trim and whether the measured level correction applies.
/// A plain value; any thread (titles on the main thread).
struct ConvolutionProfile {
    static constexpr double minGainDB = -24.0;
    static constexpr double maxGainDB = 24.0;

    QUuid id = QUuid::createUuid();
    QString displayName;
    QString fileName;
    double gainDB = 0.0;
    bool normalize = false;

    bool operator==(const ConvolutionProfile&) const = default;

    /// The name (or the file name when it is empty), made readable when it is an
    /// audio file name.
    QString displayTitle() const;
    /// A readable title from an impulse-response file name ("results_lab_over-ear_X_X
    /// minimum phase 48000Hz.wav" gives "Lab: X (minimum phase)").
    static QString titleFromFileName(const QString& fileName);
};

/// Facts of the loaded impulse response; never stored.
struct ConvolutionImpulseInfo {
    double sampleRate = 0.0;
    int channelCount = 0;
    long long frames = 0;

    bool operator==(const ConvolutionImpulseInfo&) const = default;
};

/// The convolution section: on/off, the impulse-response library and the active
/// profile. A plain value; any thread.
struct ConvolutionState {
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    std::vector<ConvolutionProfile> profiles;
    std::optional<QUuid> activeProfileID;

    bool operator==(const ConvolutionState&) const = default;

    /// The first profile with the active id, if any.
    std::optional<ConvolutionProfile> activeProfile() const;
};

} // namespace tavrin

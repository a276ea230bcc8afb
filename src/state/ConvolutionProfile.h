#pragma once

#include <QString>
#include <QUuid>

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

} // namespace tavrin

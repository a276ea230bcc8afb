#pragma once

#include "state/ExpertEQParams.h"
#include "state/RoutingSource.h"

#include <QString>
#include <QUuid>
#include <array>
#include <optional>

namespace tavrin {

/// Where a virtual device is heard: a physical output device with its own level, mute,
/// two-row matrix (left, right) and optional correction curve. A plain value; any thread.
struct MonitorTap {
    QUuid id = QUuid::createUuid();
    QString deviceUID;
    bool isEnabled = true;
    double volume = 1.0;
    bool isMuted = false;
    ChannelMatrix routing;
    std::optional<ExpertEQParams> eq;

    /// The frequency of a new equalizer band, by the number of bands already there
    /// (the last entry for seven or more).
    static constexpr std::array<double, 8> newBandFrequencies = {1000, 120, 3500, 60,
                                                                 8000, 400, 250,  12000};

    bool operator==(const MonitorTap&) const = default;

    // Edits made by the routing pages. An equalizer with no bands and a 0 dB preamp is
    // stored as none, which costs nothing on the audio thread.
    void setEnabled(bool enabled) { isEnabled = enabled; }
    /// 0 ... 1; a NaN keeps the stored value.
    void setVolume(double value);
    void toggleMute() { isMuted = !isMuted; }
    void toggleRoute(int sourceChannel, int busChannel) {
        RoutingSource::toggleRoute(routing, sourceChannel, busChannel);
    }
    /// Stores the curve as given, none when it is empty.
    void setEQ(std::optional<ExpertEQParams> params);
    /// Appends a flat peaking band at the next default frequency; nothing at 24 bands.
    void addEQBand();
    /// Replaces the first band with the same id, then clamps every band and the preamp;
    /// nothing when no band has the id.
    void updateEQBand(const ParametricBand& band);
    void removeEQBand(const QUuid& id);
    /// Clamped to -24 ... +24 dB (NaN gives 0 dB).
    void setEQPreamp(double preampDB);
    void clearEQ() { eq.reset(); }
};

} // namespace tavrin

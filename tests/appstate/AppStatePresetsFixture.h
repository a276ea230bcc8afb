#pragma once

#include "AppStateFixture.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "state/presets/PresetStore.h"

#include <QFile>
#include <string>

namespace tavrin::test {

/// A stereo output device on `machine`, made the system default when asked.
inline void addOutput(platform::audio::SimulatedAudioServer& machine, const std::string& uid,
                      bool makeDefault = true) {
    using namespace platform::audio;
    DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.outputChannels = 2;
    const AudioObjectID id = machine.addDevice(d);
    if (makeDefault)
        machine.setProperty(kSystemObject,
                            {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                            PropertyValue::u32(id));
}

/// A preset named `name` whose payload carries only this equalizer.
inline Preset eqPreset(const QString& name, const EQState& eq) {
    Preset preset;
    preset.name = name;
    preset.createdAt = 1000.0;
    preset.modifiedAt = 1000.0;
    preset.payload.eq = eq;
    return preset;
}

/// An equalizer in expert mode with one peak.
inline EQState expertEQ(double frequency, double gainDB) {
    EQState eq;
    eq.mode = EQMode::expert;
    eq.expert.bands = {peak(frequency, gainDB)};
    return eq;
}

/// Writes `bytes` to `path`.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QString upperID(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace tavrin::test

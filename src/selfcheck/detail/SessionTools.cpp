#include "selfcheck/detail/SessionTools.h"

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>

namespace tavrin::selfcheck::sessiontools {

namespace {
// Generous, for a loaded machine: how long a tool may take, never a verdict.
constexpr platform::dispatch::Seconds kToolLimit{10.0};

/// The samples of a WAVE file of 32-bit floats: its "data" chunk, or what follows its
/// header when the recorder was stopped before it wrote the chunk's size.
std::vector<float> floatSamples(const QByteArray& wave) {
    const qsizetype data = wave.indexOf("data");
    if (data < 0 || wave.size() < data + 8)
        return {};
    std::uint32_t declared = 0;
    std::memcpy(&declared, wave.constData() + data + 4, 4);
    const qsizetype available = wave.size() - (data + 8);
    const qsizetype bytes = declared > 0 && declared <= available ? qsizetype(declared) : available;
    std::vector<float> samples(std::size_t(bytes) / sizeof(float));
    std::memcpy(samples.data(), wave.constData() + data + 8, samples.size() * sizeof(float));
    return samples;
}
} // namespace

bool onPipeWire() {
    return dynamic_cast<platform::audio::pipewire::PipeWireAudioServer*>(
               &platform::audio::AudioServer::current()) != nullptr;
}

QString find(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// QProcess's own waits block the thread; the suites' main queue keeps running instead.
bool started(QProcess& process) {
    return platform::dispatch::waitUntil([&] { return process.state() != QProcess::Starting; },
                                         kToolLimit) &&
           process.state() == QProcess::Running;
}

bool written(QProcess& process) {
    return platform::dispatch::waitUntil(
               [&] {
                   return process.bytesToWrite() == 0 || process.state() == QProcess::NotRunning;
               },
               kToolLimit) &&
           process.bytesToWrite() == 0;
}

bool finished(QProcess& process) {
    const auto ended = [&] {
        return process.state() == QProcess::NotRunning;
    };
    if (platform::dispatch::waitUntil(ended, kToolLimit))
        return true;
    process.kill();
    platform::dispatch::waitUntil(ended, kToolLimit);
    return false;
}

std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!finished(process))
        return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<std::vector<float>> recordSinkMonitor(const std::string& nodeName, double rate,
                                                    double seconds, const QString& file) {
    const QString recorder = find("pw-record");
    if (recorder.isEmpty())
        return std::nullopt;
    QFile::remove(file);
    QProcess process;
    process.start(recorder, {QStringLiteral("--target"), QString::fromStdString(nodeName),
                             QStringLiteral("-P"), QStringLiteral("{ stream.capture.sink=true }"),
                             QStringLiteral("--channels"), QStringLiteral("2"),
                             QStringLiteral("--channel-map"), QStringLiteral("FL,FR"),
                             QStringLiteral("--format"), QStringLiteral("f32"),
                             QStringLiteral("--rate"), QString::number(qint64(rate)), file});
    if (!started(process))
        return std::nullopt;
    // The header and the frames wanted, waited for on the file itself.
    const qint64 wanted = 64 + qint64(seconds * rate) * 2 * qint64(sizeof(float));
    platform::dispatch::waitUntil(
        [&] { return QFileInfo(file).size() >= wanted || process.state() == QProcess::NotRunning; },
        kToolLimit);
    process.terminate();
    finished(process);
    QFile recorded(file);
    if (!recorded.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<float> samples = floatSamples(recorded.readAll());
    recorded.close();
    QFile::remove(file);
    if (samples.size() < std::size_t(seconds * rate) * 2)
        return std::nullopt;
    samples.resize(samples.size() / 2 * 2);
    return samples;
}

} // namespace tavrin::selfcheck::sessiontools

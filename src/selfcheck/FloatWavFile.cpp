/*
 * Builds the whole WAV image in memory before touching the disk, so the header sizes come from the
 * sample count up front and are never patched afterwards.
 */
#include "selfcheck/FloatWavFile.h"

#include <QFile>
#include <QtEndian>
#include <bit>
#include <cstdint>

namespace tavrin::selfcheck {

namespace {

void appendU32(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendU16(QByteArray& out, std::uint16_t value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray floatWAVBytes(std::span<const float> interleavedStereo, double sampleRate) {
    const std::size_t samples = interleavedStereo.size() & ~std::size_t(1);
    const auto dataBytes = std::uint32_t(samples * 4);
    // A NaN, negative or too large rate is stored as 0, since converting a double that does not
    // fit to an integer is undefined behaviour.
    const auto rate = sampleRate > 0 && sampleRate < 4294967295.0 ? std::uint32_t(sampleRate) : 0u;
    QByteArray out;
    out.reserve(qsizetype(44 + dataBytes));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes, plus the samples.
    appendU32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendU32(out, 16);
    appendU16(out, 3); // IEEE float
    appendU16(out, 2);
    appendU32(out, rate);
    // Bytes per second: 48000 Hz gives 48000 * 8 = 384000.
    appendU32(out, rate * 8);
    appendU16(out, 8);
    appendU16(out, 32);
    out.append("data", 4);
    appendU32(out, dataBytes);
    for (std::size_t i = 0; i < samples; ++i)
        appendU32(out, std::bit_cast<std::uint32_t>(interleavedStereo[i]));
    return out;
}

QString writeFloatWAV(const QString& path, std::span<const float> interleavedStereo,
                      double sampleRate) {
    QFile file(path);
    // NewOnly: created exclusively, so a planted file or link is never written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
    const QByteArray bytes = floatWAVBytes(interleavedStereo, sampleRate);
    if (file.write(bytes) != bytes.size()) {
        // The error text is taken before close(), which clears it; the partial file is removed so
        // that a later NewOnly open can succeed.
        const QString error = file.errorString();
        file.close();
        QFile::remove(path);
        return QStringLiteral("cannot write %1: %2").arg(path, error);
    }
    return {};
}

} // namespace tavrin::selfcheck

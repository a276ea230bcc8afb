#pragma once

#include <QString>
#include <cmath>
#include <cstdio>

namespace tavrin::pages::mixer {

/// One number through the C library's printf, as the formats are written (Qt's own
/// formatting rounds ties differently).
inline QString printfText(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

/// A gain as text: "0 dB" below 0.05 dB, else "+" or "−" (U+2212), one decimal, " dB".
inline QString gainText(double gainDB) {
    if (std::abs(gainDB) < 0.05)
        return QStringLiteral("0 dB");
    return (gainDB > 0 ? QString(QLatin1Char('+')) : QString(QChar(0x2212))) +
           printfText("%.1f", std::abs(gainDB)) + QStringLiteral(" dB");
}

} // namespace tavrin::pages::mixer

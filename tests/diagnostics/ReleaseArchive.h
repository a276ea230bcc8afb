#pragma once

#include <QByteArray>
#include <utility>
#include <vector>

namespace tavrin::test {

/// An uncompressed POSIX tar archive of regular files, written by hand so the tests need
/// no archive library: each entry a 512-byte header and its data padded to 512 bytes.
inline QByteArray tarArchive(const std::vector<std::pair<QByteArray, QByteArray>>& files) {
    QByteArray out;
    for (const auto& [name, data] : files) {
        QByteArray header(512, '\0');
        const auto put = [&](int offset, const QByteArray& field) {
            std::copy(field.begin(), field.end(), header.begin() + offset);
        };
        put(0, name.left(99));
        put(100, "0000644");
        put(108, "0000000");
        put(116, "0000000");
        put(124, QByteArray::number(data.size(), 8).rightJustified(11, '0'));
        put(136, "00000000000");
        header[156] = '0';
        put(257, QByteArray("ustar\0"
                            "00",
                            8));
        put(148, QByteArray(8, ' '));
        unsigned sum = 0;
        for (char c : header)
            sum += static_cast<unsigned char>(c);
        put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        out += header;
        out += data;
        out += QByteArray((512 - data.size() % 512) % 512, '\0');
    }
    return out + QByteArray(1024, '\0');
}

/// A release archive of `version`: "Tavrin/VERSION" first, then a payload.
inline QByteArray releaseArchive(const QByteArray& version, const QByteArray& payload) {
    return tarArchive({{"Tavrin/VERSION", version + "\n"}, {"Tavrin/payload", payload}});
}

} // namespace tavrin::test

/*
 * Answers questions about the product itself: build constants, site pages, the machine's model and
 * the version of the installed plug-in. Unknown values come back as a fallback text or as nothing,
 * not as an error. The version lookup tries two files of the bundle in turn, with plistString()
 * picking one entry out of the second. The self-check flag is the only state that changes; it is
 * atomic, so any thread may read or set it.
 */
#include "support/ProductInfo.h"

#include "platform/audio/PluginLocation.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <atomic>

namespace tavrin {

namespace {

std::atomic<bool> selfCheckRunning{false};

constexpr const char* kWebSite = "https://tavrin.quarrowhill.com";

QUrl sitePage(const char* path) {
    return QUrl(QString::fromLatin1(kWebSite) + QString::fromLatin1(path));
}

QString orDefault(const char* value, const char* fallback) {
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

/// The value under `key` of the top-level dict of an XML property list, when it is a
/// string. Entity declarations are refused: the file is outside input.
std::optional<QString> plistString(const QByteArray& bytes, const QString& key) {
    QXmlStreamReader xml(bytes);
    // 1 means inside the top-level dict; keys at other depths are ignored, so a nested dict cannot
    // supply the value.
    int dictDepth = 0;
    bool nextIsValue = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // A plain DOCTYPE, as property lists usually carry, passes; one that declares entities
        // ends the parse.
        if (token == QXmlStreamReader::DTD && !xml.entityDeclarations().isEmpty())
            return std::nullopt;
        if (token == QXmlStreamReader::StartElement) {
            const auto name = xml.name();
            if (name == QLatin1String("dict")) {
                ++dictDepth;
                nextIsValue = false;
                continue;
            }
            if (dictDepth != 1)
                continue;
            if (name == QLatin1String("key")) {
                // readElementText() also consumes the closing tag, so the next start element is
                // this key's value.
                nextIsValue = xml.readElementText() == key;
                continue;
            }
            if (nextIsValue) {
                if (name != QLatin1String("string"))
                    return std::nullopt;
                const QString value = xml.readElementText();
                // Text cut off by a syntax error must not pass for a version.
                if (xml.hasError())
                    return std::nullopt;
                return value;
            }
            // Skips the values of other keys whole, including dicts inside an array, so that
            // `dictDepth` stays balanced.
            xml.skipCurrentElement();
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("dict")) {
            --dictDepth;
        }
    }
    // Reached when the key is absent and also after malformed XML, because atEnd() turns true on
    // an error.
    return std::nullopt;
}

} // namespace

QString appBuildVersion() {
    return orDefault(TAVRIN_BUILD_NUMBER, "0");
}

QString appShortVersion() {
    return orDefault(TAVRIN_SHORT_VERSION, "0.0");
}

QString appBundleIdentifier() {
    return QString::fromUtf8(platform::log::kSubsystem.data(),
                             static_cast<qsizetype>(platform::log::kSubsystem.size()));
}

QString productWebSiteDomain() {
    return QUrl(QString::fromLatin1(kWebSite)).host();
}

// Built on the first call and kept until exit, so callers may hold on to the reference. The other
// page functions work the same way.
const QUrl& supportPageURL() {
    static const QUrl url = sitePage("/support");
    return url;
}

const QUrl& privacyPolicyURL() {
    static const QUrl url = sitePage("/privacy");
    return url;
}

const QUrl& termsURL() {
    static const QUrl url = sitePage("/terms");
    return url;
}

const QUrl& refundsPageURL() {
    static const QUrl url = sitePage("/refunds");
    return url;
}

const QUrl& downloadsPageURL() {
    static const QUrl url = sitePage("/downloads");
    return url;
}

QString supportEmailAddress() {
    return QStringLiteral("support@quarrowhill.com");
}

QString hardwareModel() {
    QFile file(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The kernel ends the name with a line break, which trimmed() removes; a blank name is
    // reported like a missing file.
    const QString model = QString::fromUtf8(file.read(256)).trimmed();
    return model.isEmpty() ? QStringLiteral("?") : model;
}

QString installedDriverBundlePath() {
    // Where the helper installs the plug-in, not the copy shipped beside the program.
    return QStringLiteral("/") +
           QString::fromUtf8(platform::audio::kPluginFolder.data(),
                             qsizetype(platform::audio::kPluginFolder.size())) +
           QLatin1Char('/') +
           QString::fromUtf8(platform::audio::kPluginBundleName.data(),
                             qsizetype(platform::audio::kPluginBundleName.size()));
}

std::optional<QString> installedDriverVersion(const QString& bundlePath) {
    // Small files; anything larger is not one of ours.
    constexpr qint64 kMaxDescriptionBytes = 1 << 20;
    // The signed manifest the helper checked says the version; a property list may too.
    const auto manifest = platform::paths::readFileBounded(
        bundlePath + QLatin1Char('/') +
            QString::fromUtf8(platform::audio::kBundleManifestPath.data(),
                              qsizetype(platform::audio::kBundleManifestPath.size())),
        kMaxDescriptionBytes);
    if (manifest.ok()) {
        const auto json = QJsonDocument::fromJson(manifest.bytes);
        // Broken JSON gives an empty object here, so a manifest that is damaged, or whose version
        // is missing, empty or a number, falls through to the property list.
        const QJsonValue version = json.object().value(QStringLiteral("version"));
        if (version.isString() && !version.toString().isEmpty())
            return version.toString();
    }
    const auto plist = platform::paths::readFileBounded(
        bundlePath + QStringLiteral("/Contents/Info.plist"), kMaxDescriptionBytes);
    if (!plist.ok())
        return std::nullopt;
    return plistString(plist.bytes, QStringLiteral("CFBundleVersion"));
}

bool isSelfCheckRunning() {
    // Relaxed order is enough, because the flag guards no other data: a reader learns just whether
    // it is set.
    return selfCheckRunning.load(std::memory_order_relaxed);
}

void setSelfCheckRunning(bool running) {
    selfCheckRunning.store(running, std::memory_order_relaxed);
}

} // namespace tavrin

#include "support/ProductInfo.h"

#include "platform/log/Log.h"

#include <QFile>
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
    int dictDepth = 0;
    bool nextIsValue = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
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
                nextIsValue = xml.readElementText() == key;
                continue;
            }
            if (nextIsValue) {
                if (name != QLatin1String("string"))
                    return std::nullopt;
                const QString value = xml.readElementText();
                if (xml.hasError())
                    return std::nullopt;
                return value;
            }
            xml.skipCurrentElement();
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("dict")) {
            --dictDepth;
        }
    }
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
    const QString model = QString::fromUtf8(file.read(256)).trimmed();
    return model.isEmpty() ? QStringLiteral("?") : model;
}

QString installedDriverBundlePath() {
    return QStringLiteral("/usr/lib/tavrin/TavrinDriver.driver");
}

std::optional<QString> installedDriverVersion(const QString& bundlePath) {
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    // A property list is small; anything larger is not one of ours.
    constexpr qint64 kMaxPlistBytes = 1 << 20;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPlistBytes)
        return std::nullopt;
    return plistString(file.read(kMaxPlistBytes), QStringLiteral("CFBundleVersion"));
}

bool isSelfCheckRunning() {
    return selfCheckRunning.load(std::memory_order_relaxed);
}

void setSelfCheckRunning(bool running) {
    selfCheckRunning.store(running, std::memory_order_relaxed);
}

} // namespace tavrin

/*
 * Reads appearance settings from the desktop portal over D-Bus and keeps them as properties. The
 * first reads and the later change signals both end in applySetting, which unwraps the value and
 * calls the matching setter. The setters emit one shared signal, and only on a real change, so
 * listeners have to read back whichever properties they use.
 */
#include "design/SystemAppearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tavrin::design {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
// Applies to each call on its own. followDesktop makes four in a row, so a portal that never
// replies can hold the main thread for about 1.6 s.
constexpr int kPortalTimeoutMs = 400;

// The portal wraps values in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
    // Peels layers until a plain value is left: a variant holding a variant holding 1 ends up as
    // 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SystemAppearance::SystemAppearance(QObject* parent)
    : QObject(parent) {}

void SystemAppearance::setDark(bool value) {
    if (dark_ == value)
        return;
    dark_ = value;
    Q_EMIT changed();
}

void SystemAppearance::setIncreasedContrast(bool value) {
    if (increasedContrast_ == value)
        return;
    increasedContrast_ = value;
    Q_EMIT changed();
}

void SystemAppearance::setReduceMotion(bool value) {
    if (reduceMotion_ == value)
        return;
    reduceMotion_ = value;
    Q_EMIT changed();
}

void SystemAppearance::setAccent(const QColor& value) {
    // Two invalid colours compare equal, so repeated "no accent" answers stay silent.
    if (accent_ == value)
        return;
    accent_ = value;
    Q_EMIT changed();
}

bool SystemAppearance::followDesktop() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because interface() gives null without one.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(kPortalService))
        return false;
    bool answered = false;
    const auto read = [&](const QString& group, const QString& key) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
        call << group << key;
        const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
        // An error or a timeout leaves the property at its current value; one good reply out of
        // four is enough for a true result.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            answered = true;
            applySetting(group, key, reply.arguments().constFirst());
        }
    };
    read(kAppearanceGroup, QStringLiteral("color-scheme"));
    read(kAppearanceGroup, QStringLiteral("contrast"));
    read(kAppearanceGroup, QStringLiteral("accent-color"));
    read(kGnomeInterfaceGroup, QStringLiteral("enable-animations"));
    // Subscribes even if no read was answered, so updates may still follow a false result. The
    // slot is matched by its text signature at run time, so renaming it must be done here too.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    return answered;
}

void SystemAppearance::portalSettingChanged(const QString& group, const QString& key,
                                            const QDBusVariant& value) {
    applySetting(group, key, value.variant());
}

// The change signal covers every portal setting, so pairs not listed here are ignored.
void SystemAppearance::applySetting(const QString& group, const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    if (group == kAppearanceGroup && key == QStringLiteral("color-scheme")) {
        setDark(value.toUInt() == 1); // 1 prefers dark, 0 none and 2 prefer light
    } else if (group == kAppearanceGroup && key == QStringLiteral("contrast")) {
        setIncreasedContrast(value.toUInt() == 1);
    } else if (group == kAppearanceGroup && key == QStringLiteral("accent-color")) {
        if (value.userType() != qMetaTypeId<QDBusArgument>())
            return;
        // Must be const: on a non-const argument beginStructure() would pick the overload for
        // writing.
        const QDBusArgument argument = value.value<QDBusArgument>();
        double r = -1, g = -1, b = -1;
        argument.beginStructure();
        argument >> r >> g >> b;
        argument.endStructure();
        // Out-of-range components mean "no accent" in the portal's convention.
        if (r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1)
            setAccent(QColor::fromRgbF(float(r), float(g), float(b)));
        else
            setAccent(QColor());
    } else if (group == kGnomeInterfaceGroup && key == QStringLiteral("enable-animations")) {
        // Inverted, as the desktop states whether animations are on.
        setReduceMotion(!value.toBool());
    }
}

} // namespace tavrin::design

#include "moc_SystemAppearance.cpp"

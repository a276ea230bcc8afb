#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QObject>

namespace tavrin::design {

/// What the desktop says about appearance: dark or light, increased contrast, reduced
/// motion and its accent colour. Qt 6.4 reads none of these, so this object does: from
/// the XDG desktop portal's settings over D-Bus when a portal answers (and it follows
/// the portal's change signal), else it stays light with no accent. Tests and the
/// previews set the values directly.
///
/// Threading: main thread.
class SystemAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(
        bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)

public:
    explicit SystemAppearance(QObject* parent = nullptr);

    bool dark() const { return dark_; }
    bool increasedContrast() const { return increasedContrast_; }
    bool reduceMotion() const { return reduceMotion_; }
    /// Invalid when the desktop names no accent (the palette's blue is used).
    QColor accent() const { return accent_; }

    void setDark(bool value);
    void setIncreasedContrast(bool value);
    void setReduceMotion(bool value);
    void setAccent(const QColor& value);

    /// Reads the portal once and subscribes to its changes; returns whether a portal
    /// answered. Blocks at most a short timeout. [main thread]
    bool followDesktop();

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void applySetting(const QString& group, const QString& key, const QVariant& value);

    bool dark_ = false;
    bool increasedContrast_ = false;
    bool reduceMotion_ = false;
    QColor accent_;
};

} // namespace tavrin::design

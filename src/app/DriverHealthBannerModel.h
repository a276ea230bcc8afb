#pragma once

#include "app/DriverHealthNotice.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <utility>
#include <vector>

namespace tavrin {

class AppState;
class DriverInstaller;

namespace app {

/// The driver health banner above every page (QML type `DriverHealthBannerModel`). It
/// follows the state's onboarding flag, the engine's capture leg and the installer's
/// status as they change; without an installer it shows nothing.
///
/// Threading: main thread.
class DriverHealthBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(bool red READ red NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool showsSystemSettings READ showsSystemSettings NOTIFY changed)

public:
    explicit DriverHealthBannerModel(AppState& state, QObject* parent = nullptr);

    void setInstaller(DriverInstaller* installer);
    /// Where the capture goes now; the engine's own leg by default.
    std::function<std::optional<int>()> captureLeg;
    /// Starts a program and says whether it started; the shell's launcher by default.
    std::function<bool(const QString& program, const QStringList& arguments)> launchProcess;
    /// The desktops' sound settings programs, tried in this order.
    static const std::vector<std::pair<QString, QStringList>>& soundSettingsPrograms();

    std::optional<DriverHealthNotice> currentNotice() const;
    bool visible() const { return currentNotice().has_value(); }
    QString icon() const;
    bool red() const;
    QString title() const;
    QString detail() const;
    QString actionLabel() const;
    bool showsSystemSettings() const;

    /// The main button: the guided installation for the notice's reason.
    Q_INVOKABLE void runAction();
    /// Starts the first of the desktops' sound settings programs that starts; without
    /// any, shows the program's own output page.
    Q_INVOKABLE void openSystemSettings();

Q_SIGNALS:
    void changed();
    void installRequested(tavrin::app::DriverHealthNotice::InstallReason reason);
    void systemSettingsRequested();

private:
    AppState& state_;
    QPointer<DriverInstaller> installer_;
    QMetaObject::Connection statusConnection_;
    QMetaObject::Connection outdatedConnection_;
};

} // namespace app
} // namespace tavrin

#pragma once

#include "state/MonitorTap.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace tavrin::pages::routing {

/// What the monitor equalizer editor reads of the routing and the edit it makes: the
/// narrow face of the routing domain it depends on. An edit is stored (when it changed
/// something), reaches the routing engine and is saved on the other side; `changed`
/// follows the routing and the output list. [main thread]
class MonitorEQControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// The monitor of that virtual device, or none when either is gone.
    virtual std::optional<MonitorTap> monitor(const QUuid& deviceID,
                                              const QUuid& monitorID) const = 0;
    /// Applies `edit` to the monitor of that virtual device; nothing when either is gone.
    virtual void editMonitor(const QUuid& deviceID, const QUuid& monitorID,
                             const std::function<void(MonitorTap&)>& edit) = 0;
    /// The name of the current output with that uid, or none.
    virtual std::optional<QString> outputName(const QString& uid) const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::routing

#pragma once

// A private X server for live tests: Xvfb on a free display, stopped (by its own
// process handle, nothing else) when the fixture goes.
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <xcb/xcb.h>

namespace tavrin::test {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;

/// Starts Xvfb on a free display and stops that process (by its handle) at the end.
class PrivateDisplay {
public:
    PrivateDisplay() {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty())
            return;
        for (int number = 90 + (QCoreApplication::applicationPid() % 50); number < 200; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            // -noreset: the probe below is the last client to leave, which would reset the
            // server just as the test connects.
            process_.start(program, {QStringLiteral(":%1").arg(number), "-noreset", "-nolisten",
                                     "tcp", "-screen", "0", "320x240x24"});
            if (!process_.waitForStarted(10000))
                return;
            const QString name = QStringLiteral(":%1").arg(number);
            const bool up = waitUntil(
                [&] {
                    if (process_.state() != QProcess::Running)
                        return true;
                    xcb_connection_t* c = xcb_connect(name.toLatin1().constData(), nullptr);
                    const bool ok = c && !xcb_connection_has_error(c);
                    if (c)
                        xcb_disconnect(c);
                    return ok;
                },
                Seconds(20));
            if (up && process_.state() == QProcess::Running) {
                name_ = name;
                return;
            }
            process_.waitForFinished(5000); // lost the race for this display: next one
        }
    }
    ~PrivateDisplay() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }
    const QString& name() const { return name_; }

private:
    QProcess process_;
    QString name_;
};

} // namespace tavrin::test

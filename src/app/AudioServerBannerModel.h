#pragma once

#include "platform/audio/AudioServer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::app {

/// The banner above every page while Tavrin plays on the simulated machine (QML type
/// `AudioServerBannerModel`): it says plainly that nothing is heard on the computer's
/// own outputs, and why the simulated machine plays. Nothing on a real server.
///
/// Threading: main thread.
class AudioServerBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool visible READ visible CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString detail READ detail CONSTANT)

public:
    using Because = platform::audio::AudioServer::SimulatedBecause;
    explicit AudioServerBannerModel(Because because, QObject* parent = nullptr);

    bool visible() const { return because_ != Because::notSimulated; }
    QString title() const;
    QString detail() const;

private:
    Because because_;
};

} // namespace tavrin::app

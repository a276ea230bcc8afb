#pragma once

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// What the spectrum layers read: the 56 band levels entering and leaving the effect
/// chain (each 0 ... 1) and whether the analyser runs. The analysis side fills it on
/// the main thread; the kit only reads it. QML type `SpectrumFeed`.
///
/// Threading: main thread.
class SpectrumFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<float> levels READ levels WRITE setLevels NOTIFY changed)
    Q_PROPERTY(QList<float> postLevels READ postLevels WRITE setPostLevels NOTIFY changed)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)

public:
    explicit SpectrumFeed(QObject* parent = nullptr)
        : QObject(parent) {}

    const QList<float>& levels() const { return levels_; }
    const QList<float>& postLevels() const { return postLevels_; }
    bool running() const { return running_; }

    void setLevels(const QList<float>& value);
    void setPostLevels(const QList<float>& value);
    void setRunning(bool value);

Q_SIGNALS:
    void changed();

private:
    QList<float> levels_;
    QList<float> postLevels_;
    bool running_ = false;
};

} // namespace tavrin::design

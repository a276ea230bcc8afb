#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin {

class StorageNotices;

namespace app {

/// The banner above every page that tells of a failed save or of settings and presets
/// that could not be read (QML type `StorageNoticeBannerModel`). It follows the state's
/// storage notices; Dismiss hides the one shown.
///
/// Threading: main thread.
class StorageNoticeBannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool red READ red NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)

public:
    /// `notices` outlives the model.
    explicit StorageNoticeBannerModel(StorageNotices& notices, QObject* parent = nullptr);

    bool visible() const;
    /// A failing save is red: changes are being lost; the others are orange.
    bool red() const;
    QString title() const;
    QString detail() const;

    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    StorageNotices& notices_;
};

} // namespace app
} // namespace tavrin

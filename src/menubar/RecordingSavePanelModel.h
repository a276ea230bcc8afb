#pragma once

#include "state/RecordingFormat.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace tavrin::menubar {

/// What the record-to-file panel needs of the recording domain.
struct RecordingSaveTarget {
    RecordingFormat savedFormat = RecordingFormat::aac;
    QString recordingsDirectory;
    /// Starts the recording into the path in the format; whether it started.
    std::function<bool(const QString& path, RecordingFormat format)> startRecording;
};

/// The record-to-file panel: a save dialog opened in the recordings folder under a
/// dated name, whose file-type list is the format choice (the saved format first
/// selected). On confirmation the name is made safe, given the format's extension and,
/// when a file already has it, the next free name; the recording starts there in the
/// format chosen at that moment. Cancelling changes nothing, the saved format included.
/// One model per opening. [main thread]
class RecordingSavePanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for each opening of the record-to-file panel")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(int formatIndex READ formatIndex NOTIFY formatChanged)
    Q_PROPERTY(QString defaultSuffix READ defaultSuffix NOTIFY formatChanged)
    Q_PROPERTY(QUrl folder READ folder CONSTANT)
    Q_PROPERTY(QUrl defaultFile READ defaultFile NOTIFY formatChanged)

public:
    RecordingSavePanelModel(RecordingSaveTarget target, QDateTime now, QObject* parent = nullptr);

    /// The format's entry in the list ("FLAC (lossless)") with its file pattern.
    static QString formatTitle(RecordingFormat format);
    static QString nameFilter(RecordingFormat format);

    QString title() const { return tr("Record to File"); }
    QStringList nameFilters() const;
    int formatIndex() const;
    RecordingFormat format() const { return format_; }
    QString defaultSuffix() const;
    QUrl folder() const;
    QUrl defaultFile() const;

    /// The list's choice; an index outside the formats changes nothing.
    Q_INVOKABLE void chooseFormat(int index);
    /// The user confirmed `file`: the path the recording goes to (empty: none started).
    Q_INVOKABLE QString accept(const QUrl& file);

Q_SIGNALS:
    void formatChanged();

private:
    RecordingSaveTarget target_;
    RecordingFormat format_;
    QString baseName_;
};

} // namespace tavrin::menubar

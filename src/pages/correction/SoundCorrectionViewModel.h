#pragma once

#include "pages/correction/ImpulseListModel.h"
#include "pages/correction/SoundCorrectionControl.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::correction {

/// The sound correction page's model: the library rows, the master switch, the active
/// profile's gain, normalize and Compare, and the import with its failure sentence.
/// It keeps only what the page shows while it waits (an import under way) and the
/// import alert's message; everything else is read from the control. [main thread]
class SoundCorrectionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(QAbstractListModel* profiles READ profiles CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(bool hasActiveProfile READ hasActiveProfile NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString switchHelp READ switchHelp NOTIFY changed)
    Q_PROPERTY(double gainDB READ gainDB WRITE setGainDB NOTIFY changed)
    Q_PROPERTY(QString gainText READ gainText NOTIFY changed)
    Q_PROPERTY(QString gainAccessibleValue READ gainAccessibleValue NOTIFY changed)
    Q_PROPERTY(bool normalize READ normalize WRITE setNormalize NOTIFY changed)
    Q_PROPERTY(bool showsCompare READ showsCompare NOTIFY changed)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY importChanged)
    Q_PROPERTY(QString importError READ importError NOTIFY importChanged)

public:
    /// `control` outlives the model.
    explicit SoundCorrectionViewModel(SoundCorrectionControl& control, QObject* parent = nullptr);

    QAbstractListModel* profiles() { return &rows_; }
    const ImpulseListModel& rows() const { return rows_; }
    bool isEmpty() const;
    bool hasActiveProfile() const;
    bool isEnabled() const;
    void setEnabled(bool enabled);
    QString switchHelp() const;
    /// The active profile's gain, 0 without one.
    double gainDB() const;
    void setGainDB(double gainDB);
    QString gainText() const;
    QString gainAccessibleValue() const;
    bool normalize() const;
    void setNormalize(bool normalize);
    bool showsCompare() const;
    bool isImporting() const { return importsRunning_ > 0; }
    /// The import alert's message; empty: no alert.
    const QString& importError() const { return importError_; }

    /// "48.0 kHz · True stereo · 250 ms".
    static QString impulseCaption(const ConvolutionImpulseInfo& info);
    /// The gain read-out: one decimal, halves away from zero, no sign on zero.
    static QString formatGain(double gainDB);

    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void compare();
    /// The open panel's file, or a drop's items: only the first is imported, and only a
    /// local file. Whether an import started.
    Q_INVOKABLE bool importFiles(const QList<QUrl>& urls);
    /// Whether a drag carrying these items would be taken.
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl>& urls) const;
    Q_INVOKABLE void dismissImportError();
    /// The rename field's first text: the stored name, extension included.
    Q_INVOKABLE QString nameOf(int row) const;
    Q_INVOKABLE bool canRename(const QString& text) const;
    Q_INVOKABLE void rename(const QString& profileId, const QString& name);
    /// "Remove “title”?"
    Q_INVOKABLE QString removeTitle(int row) const;
    Q_INVOKABLE void remove(const QString& profileId);
    Q_INVOKABLE QString removeLabel(int row) const;
    Q_INVOKABLE void showHeadphones();

Q_SIGNALS:
    void changed();
    void importChanged();

private:
    void refresh();
    std::optional<ConvolutionProfile> activeProfile() const;
    const ConvolutionProfile* profileAt(int row) const;

    SoundCorrectionControl& control_;
    ImpulseListModel rows_;
    int importsRunning_ = 0;
    QString importError_;
};

} // namespace tavrin::pages::correction

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tavrin {

/// What the user must hear of the files the application keeps: the settings could not
/// be saved, the saved settings could not be read and the defaults are in use, a
/// plug-in's saved state was not restored (it could not be read, or restoring it took
/// Tavrin down last time), or preset files were skipped. The log alone would leave a
/// full disk or a damaged file unnoticed until the settings are lost.
///
/// One notice shows at a time, the most pressing first (a failing save, then the
/// damaged settings, then plug-in states left out, then skipped presets). A successful
/// save ends the save failure; the others stay until dismissed. [main thread]
class StorageNotices : public QObject {
    Q_OBJECT

public:
    enum class Kind {
        saveFailed,
        unreadableState,
        interruptedPluginState,
        unreadablePluginStates,
        unreadablePresets
    };
    struct Notice {
        Kind kind;
        QString title;
        QString detail;
        bool operator==(const Notice&) const = default;
    };

    using QObject::QObject;

    std::optional<Notice> current() const;

    /// The outcome of a save: the error sentence, or nothing when it succeeded.
    void saveFinished(const std::optional<QString>& error);
    /// The saved settings did not decode; the defaults are in use.
    void stateUnreadable();
    /// Where the unreadable settings were copied before the first save replaced them.
    void stateKeptAs(const QString& copyPath);
    /// Preset files the library skipped (file names); empty: none.
    void presetsSkipped(const QStringList& fileNames);
    /// Restoring a plug-in's saved state took Tavrin down last time, so it started
    /// without that state; `unitName` is the plug-in's name, empty when it is unknown.
    void pluginStateInterrupted(const QString& unitName);
    /// A plug-in's saved state could not be read; it runs without it. `slow`: reading it
    /// took too long (the machine may have been busy), so applying it again may work.
    void pluginStateUnreadable(const QString& unitName, bool slow = false);
    /// Hides the notice shown now.
    void dismiss();

Q_SIGNALS:
    void changed();

private:
    void update(const std::function<void()>& change);

    std::optional<QString> saveError_;
    bool stateUnreadable_ = false;
    std::optional<QString> stateCopy_;
    QStringList skippedPresets_;
    std::optional<QString> interruptedPlugin_;
    QStringList unreadablePlugins_;
    QStringList slowPlugins_;
};

} // namespace tavrin

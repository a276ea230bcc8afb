#pragma once

#include "pages/plugins/PluginChainControl.h"
#include "pages/plugins/PluginRowsModel.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::plugins {

class PluginEditorPresenter;

/// The plug-in chain page's model: the chain switch, the rows, the add menu grouped by
/// maker, the note under the card, the page's transient state (a removal or
/// replacement waiting for confirmation, the installation's outcome, the dragged row)
/// and every gesture as a host command. It keeps no copy of the chain: values are read
/// from the control when asked. [main thread]
class PluginChainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(tavrin::pages::plugins::PluginRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool hasUnits READ hasUnits NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(QString addHelp READ addHelp NOTIFY changed)
    Q_PROPERTY(QVariantList componentGroups READ componentGroups NOTIFY availableChanged)
    /// While nothing is found yet: "Searching…" during a discovery, then "No effect … found".
    Q_PROPERTY(QString emptyMenuText READ emptyMenuText NOTIFY availableChanged)
    Q_PROPERTY(QString noteText READ noteText NOTIFY changed)
    Q_PROPERTY(QString noteSymbol READ noteSymbol NOTIFY changed)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY pageStateChanged)
    Q_PROPERTY(bool isRemovalPending READ isRemovalPending NOTIFY pageStateChanged)
    Q_PROPERTY(QString replaceTitle READ replaceTitle NOTIFY pageStateChanged)
    Q_PROPERTY(bool isReplacePending READ isReplacePending NOTIFY pageStateChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY pageStateChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY pageStateChanged)
    Q_PROPERTY(bool isAlertShown READ isAlertShown NOTIFY pageStateChanged)

public:
    /// `control` and `presenter` outlive the model.
    PluginChainViewModel(PluginChainControl& control, PluginEditorPresenter& presenter,
                         QObject* parent = nullptr);

    bool isEnabled() const { return control_.isChainEnabled(); }
    void setEnabled(bool enabled);
    PluginRowsModel* rows() { return &rows_; }
    bool hasUnits() const { return !control_.hosted().empty(); }
    bool canAdd() const;
    QString addHelp() const;
    /// [{manufacturer, components: [{name, index}]}], groups sorted by maker (case
    /// ignored), components in the discovered order; `index` is the place in `available`.
    QVariantList componentGroups() const;
    QString emptyMenuText() const;
    QString noteText() const;
    QString noteSymbol() const;

    QString removalTitle() const;
    bool isRemovalPending() const { return pendingRemoval_.has_value(); }
    QString replaceTitle() const;
    bool isReplacePending() const { return pendingReplace_.has_value(); }
    QString alertTitle() const { return alert_ ? alert_->first : QString(); }
    QString alertMessage() const { return alert_ ? alert_->second : QString(); }
    bool isAlertShown() const { return alert_.has_value(); }

    /// The page came on screen: look for newly installed effects.
    Q_INVOKABLE void refresh();
    /// Adds the discovered effect at that place of the list.
    Q_INVOKABLE void addComponent(int availableIndex);
    /// A trouble row goes at once; a working one waits for the confirmation.
    Q_INVOKABLE void requestRemoval(int row);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    /// The row's switch: on is active.
    Q_INVOKABLE void setActive(int row, bool active);
    /// The row's mix control: 0 dry to 1 wet.
    Q_INVOKABLE void setMix(int row, double mix);
    Q_INVOKABLE void retry(int row);
    Q_INVOKABLE void openEditor(int row);

    // Reordering. A drag moves the dragged unit onto each row it enters; the keyboard
    // moves the row one place.
    Q_INVOKABLE void beginDrag(int row);
    /// The dragged unit takes the entered row's place. False when nothing moved.
    Q_INVOKABLE bool dragEnter(int row);
    Q_INVOKABLE void endDrag();
    /// Moves the row one place up (−1) or down (+1); returns its new row.
    Q_INVOKABLE int moveBy(int row, int step);

    // Installation of a picked bundle (a folder or a local file URL).
    Q_INVOKABLE void install(const QString& pathOrUrl);
    Q_INVOKABLE void confirmReplace();
    Q_INVOKABLE void cancelReplace();
    Q_INVOKABLE void dismissAlert();

Q_SIGNALS:
    void changed();
    void availableChanged();
    void pageStateChanged();

private:
    void startInstall(const QString& path, bool replacing);
    void finishInstall(const QString& path, const AUHost::InstallOutcome& outcome);

    PluginChainControl& control_;
    PluginEditorPresenter& presenter_;
    PluginRowsModel rows_;
    std::optional<QUuid> pendingRemoval_;
    std::optional<std::pair<QString, QString>> pendingReplace_; ///< name, path
    std::optional<std::pair<QString, QString>> alert_;          ///< title, message
};

} // namespace tavrin::pages::plugins

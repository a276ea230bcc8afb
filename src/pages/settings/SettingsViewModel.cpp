/*
 * Stands between the settings page and SettingsControl: it turns the control's state into strings,
 * maps and a list model, and turns the page's requests into calls on the control. When the control
 * reports a change, the shortcut rows are rebuilt and one changed signal tells the page to read
 * its values again. Only page state is kept here, such as the open tab, the row being recorded,
 * conflicts, the last audit and whether driver work is running. Longer jobs finish in callbacks,
 * which first check that this object still exists and then update that state before signalling.
 */
#include "pages/settings/SettingsViewModel.h"

#include "desktop/IntentService.h"
#include "support/AppcastItem.h"
#include "support/ProductInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVariantMap>

namespace tavrin::pages::settings {

namespace {

// The page reads a status line by these three keys. Getters that have no line to show return an
// empty map instead.
QVariantMap lineMap(const StatusLine& line) {
    return {{QStringLiteral("text"), line.text},
            {QStringLiteral("symbol"), line.symbol},
            {QStringLiteral("tone"), line.tone}};
}

// A row number is the position in allHotkeyActions. A negative row turns into a huge index and
// at() throws, so rows that come from the page pass validRow first.
HotkeyAction actionAt(int row) {
    return allHotkeyActions.at(static_cast<std::size_t>(row));
}

bool validRow(int row) {
    return row >= 0 && row < static_cast<int>(allHotkeyActions.size());
}

} // namespace

// --- Rows ------------------------------------------------------------------------------------

int HotkeyRowsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat. A valid parent asks for the children of a row, and there are none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HotkeyRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case TitleRole:
        return row.title;
    case ButtonRole:
        return row.button;
    case HelpRole:
        return row.help;
    case NoteRole:
        return row.note;
    case RecordingRole:
        return row.recording;
    case BoundRole:
        return row.bound;
    default:
        return {};
    }
}

// These names are how a view's delegate reaches each role, so a renamed one has to change there
// too.
QHash<int, QByteArray> HotkeyRowsModel::roleNames() const {
    return {{TitleRole, "title"}, {ButtonRole, "button"},       {HelpRole, "help"},
            {NoteRole, "note"},   {RecordingRole, "recording"}, {BoundRole, "bound"}};
}

// Compares the new rows with the old ones so that views redraw only what differs. When recording
// moves from row 1 to row 3, those two rows are announced and the others stay untouched. A
// different row count cannot be expressed as changed rows, so it resets the model.
void HotkeyRowsModel::update(std::vector<Row> rows) {
    if (rows.size() != rows_.size()) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i])
            continue;
        // The row is replaced before the signal goes out, because views answer dataChanged by
        // reading data() again.
        rows_[i] = std::move(rows[i]);
        const QModelIndex at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at);
    }
}

// --- Window ----------------------------------------------------------------------------------

SettingsViewModel::SettingsViewModel(SettingsControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , rows_(this) {
    connect(&control_, &SettingsControl::changed, this, &SettingsViewModel::onControlChanged);
    // Taken as the starting point, so that the first change signal counts as a driver change only
    // if the status really moved.
    lastDriverStatus_ = control_.driverStatus();
    refreshRows();
}

// The control is held by reference and may be called from here, so it has to outlive this object.
SettingsViewModel::~SettingsViewModel() {
    // A recording that ends with the page must give the global shortcuts back.
    if (recordingRow_ >= 0)
        control_.setRecordingShortcut(false);
}

// Ignores numbers outside General to Help. Choosing the tab that is already open also does
// nothing, so it does not end a running recording.
void SettingsViewModel::setTab(int tab) {
    if (tab < General || tab > Help || tab == tab_)
        return;
    tab_ = tab;
    // The recording row belongs to the tab being left. Ending it here keeps key presses from being
    // taken by a row the user no longer sees.
    stopRecording();
    Q_EMIT tabChanged();
}

// The position in this list is the tab's number: tabItems hands it out as the value, and
// tabSymbols follows the same order. A new tab has to be added at the same place in both lists.
QStringList SettingsViewModel::tabTitles() {
    return {settingsText("General"), settingsText("Shortcuts"), settingsText("Driver"),
            settingsText("Updates"), settingsText("Help & About")};
}

QStringList SettingsViewModel::tabSymbols() {
    return {QStringLiteral("gearshape"), QStringLiteral("keyboard"),
            QStringLiteral("puzzlepiece.extension"), QStringLiteral("arrow.down.circle"),
            QStringLiteral("questionmark.circle")};
}

QVariantList SettingsViewModel::tabItems() {
    QVariantList items;
    const QStringList titles = tabTitles();
    for (int i = 0; i < titles.size(); ++i)
        items.append(
            QVariantMap{{QStringLiteral("value"), i}, {QStringLiteral("label"), titles[i]}});
    return items;
}

void SettingsViewModel::onControlChanged() {
    // The availability follows the installer: an install, approval or removal while the
    // tab is open brings the warning or takes it away.
    const auto status = control_.driverStatus();
    // The control's signal covers more than the driver, so the audiophile leg is asked about again
    // only when the driver status differs from the last one seen.
    if (status != lastDriverStatus_) {
        lastDriverStatus_ = status;
        audiophileAvailable_ = control_.audiophileLegAvailable();
    }
    // Shortcut bindings and registration failures also come from the control, so the rows are
    // brought up to date before the page hears of the change.
    refreshRows();
    Q_EMIT changed();
}

// --- General ---------------------------------------------------------------------------------

QString SettingsViewModel::actionCommand() {
    return QStringLiteral("Tavrin --action");
}

QString SettingsViewModel::actionsBusName() {
    return QString::fromLatin1(IntentService::serviceName);
}

// Covers the one state for which volumeKeyLine returns an empty map, so the permission row and the
// status line do not appear together. With volume key capture switched off, neither does.
bool SettingsViewModel::volumeKeysNeedPermission() const {
    return volumeKeyCapture() &&
           control_.volumeKeyStatus() == SettingsControl::VolumeKeyStatus::needsPermission;
}

QVariantMap SettingsViewModel::volumeKeyLine() const {
    if (!volumeKeyCapture())
        return {};
    // The namespace has to be spelled out: inside the class the plain name finds this member and
    // hides the free function. The other wrappers of the same name do likewise.
    const auto line = settings::volumeKeyLine(control_.volumeKeyStatus(),
                                              control_.volumeKeyFailure(), control_.engineState());
    return line ? lineMap(*line) : QVariantMap{};
}

QString SettingsViewModel::exclusiveAccessSubtitle() const {
    if (exclusiveAccessOffered())
        return settingsText("Locks the output device to Tavrin while it's on. Nothing else can mix "
                            "into it.");
    return settingsText("Not available with %1: it lets no app hold an output device on its own, "
                        "so Tavrin shares it with other apps and still processes what they play.")
        .arg(control_.audioServerName());
}

// --- Capture mode ----------------------------------------------------------------------------

QVariantList SettingsViewModel::captureModes() const {
    // The value handed out is the mode's enum number, while setCaptureMode uses it as a position
    // in allCaptureModes. The two agree as long as that list holds the modes in enum order,
    // starting at 0.
    QVariantList modes;
    for (const CaptureMode mode : allCaptureModes) {
        const QString detail = driverNeeded() ? captureModeDetail(mode)
                                              : settings::captureModeDetailWithoutDriver(mode);
        modes.append(QVariantMap{{QStringLiteral("value"), static_cast<int>(mode)},
                                 {QStringLiteral("title"), captureModeDisplayName(mode)},
                                 {QStringLiteral("detail"), detail}});
    }
    return modes;
}

// Uses the remembered availability instead of asking the control on each read. It is refreshed by
// testAudiophileAvailability, by a change of driver status and after an install started for this
// mode.
bool SettingsViewModel::showsAudiophileWarning() const {
    return control_.settings().captureMode == CaptureMode::audiophile && !audiophileAvailable_;
}

QString SettingsViewModel::audiophileWarningTitle() const {
    return driverNeeded() ? settingsText("Audiophile mode needs the audio driver")
                          : settingsText("Audiophile mode works as Automatic here");
}

QString SettingsViewModel::audiophileWarningDetail() const {
    if (driverNeeded())
        return settingsText(
            "Tavrin is using the automatic leg until it's installed. Nothing is broken; "
            "this is the fallback doing its job.");
    return settingsText(
               "Its bit-perfect link is a driver of the audio server, and %1 takes none. Your "
               "sound keeps playing through Tavrin's own device.")
        .arg(audioServerName());
}

QVariantMap SettingsViewModel::captureLegLine() const {
    const auto leg = control_.activeCaptureLeg();
    // The explanation is requested only when a leg is running, since without one there is nothing
    // to dereference. The empty string is not shown in that case.
    return lineMap(
        settings::captureLegLine(leg, leg ? control_.captureLegExplanation(*leg) : QString()));
}

void SettingsViewModel::setCaptureMode(int mode) {
    if (mode < 0 || mode >= static_cast<int>(allCaptureModes.size()))
        return;
    control_.setCaptureMode(allCaptureModes[static_cast<std::size_t>(mode)]);
}

// Asks the control directly and signals only if the answer changed, so calling it repeatedly does
// not make the page reread its values for nothing.
void SettingsViewModel::testAudiophileAvailability() {
    const bool available = control_.audiophileLegAvailable();
    if (available == audiophileAvailable_)
        return;
    audiophileAvailable_ = available;
    Q_EMIT changed();
}

// Tries the guided window first and installs directly if the control does not present one. Both
// ways share the same completion, and driverWorking_ is raised only for the direct install,
// because the window shows its own progress.
void SettingsViewModel::installDriverForAudiophile() {
    if (driverWorking_ || !driverNeeded())
        return;
    // The callback may run after the page has closed. The weak pointer expires together with
    // alive_, so it has to be tested before anything reached through this is touched.
    const auto afterInstall = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        driverWorking_ = false;
        // The answer may differ now that the installation has ended, so it is read again before
        // the page is told. Otherwise the warning could stay up after a successful install.
        audiophileAvailable_ = control_.audiophileLegAvailable();
        // With the plug-in present a running engine may now take the shared-memory leg.
        control_.restartToRechooseCaptureLeg();
        Q_EMIT changed();
    };
    // The guided window explains what Audiophile mode needs and shows the installation.
    if (control_.presentDriverInstall(RoutingInstallReason::audiophileMode, afterInstall))
        return;
    // The flag is set before the install starts, so even a callback that runs at once clears it
    // last and the page does not stay busy.
    driverWorking_ = true;
    Q_EMIT changed();
    control_.installDriver(afterInstall);
}

// --- Driver ----------------------------------------------------------------------------------

QVariantMap SettingsViewModel::driverStatusLine() const {
    // Where no driver is used, the control's driver status means nothing to the user, so it is not
    // read.
    if (!driverNeeded())
        return lineMap({settingsText("Nothing to install"), QStringLiteral("checkmark.circle"),
                        QStringLiteral("secondary")});
    return lineMap(settings::driverStatusLine(control_.driverStatus(), control_.driverFailure()));
}

// Shown where no driver is used at all, or where one could be installed but is missing and capture
// works without it. If capture does depend on the driver, the reassuring note would be wrong and
// stays away.
bool SettingsViewModel::showsNoDriverNote() const {
    if (!driverNeeded())
        return true;
    return control_.driverStatus() == SettingsControl::DriverStatus::notInstalled &&
           !control_.captureUsesDriver();
}

QString SettingsViewModel::noDriverNote() const {
    if (!driverNeeded())
        return settingsText("On %1 Tavrin makes its own audio device and Routing's virtual devices "
                            "while it runs, and they go away when it quits. There is no driver to "
                            "install, update or remove.")
            .arg(audioServerName());
    return settingsText(
        "That's normal on this computer: Tavrin captures system audio without a driver. "
        "Installing one is optional, and only two features need it.");
}

// The button, the title, the detail and the reason used by installDriver all come from
// installAction with the same two inputs, so what the tab promises and what the window opens for
// stay in step.
QString SettingsViewModel::installButton() const {
    return installAction(control_.driverStatus(), control_.driverIsOutdated()).button;
}

QString SettingsViewModel::installTitle() const {
    return installAction(control_.driverStatus(), control_.driverIsOutdated()).title;
}

QString SettingsViewModel::installDetail() const {
    return installAction(control_.driverStatus(), control_.driverIsOutdated()).detail;
}

// Any status other than notInstalled counts, so a driver that failed or still waits for approval
// can be removed as well. uninstallDriver applies the same test.
bool SettingsViewModel::showsUninstall() const {
    return driverNeeded() && control_.driverStatus() != SettingsControl::DriverStatus::notInstalled;
}

QString SettingsViewModel::uninstallMessage() const {
    return settings::uninstallMessage(control_.captureUsesDriver());
}

void SettingsViewModel::installDriver() {
    if (driverWorking_ || !driverNeeded())
        return;
    // The guided window shows its own progress (and comes to the front when it is open
    // already), so the tab stays as it is.
    const auto reason =
        installAction(control_.driverStatus(), control_.driverIsOutdated()).reason();
    control_.presentDriverInstall(reason, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        // The status may have changed while the window was open, so it is read again before the
        // page redraws.
        control_.refreshDriverStatus();
        Q_EMIT changed();
    });
}

// Installs without the guided window. installAvailableUpdate falls back to it when no window can
// be presented. While driverWorking_ is set, a second install or an uninstall is turned away.
void SettingsViewModel::installDriverDirectly() {
    if (driverWorking_ || !driverNeeded())
        return;
    driverWorking_ = true;
    Q_EMIT changed();
    control_.installDriver([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        driverWorking_ = false;
        control_.refreshDriverStatus();
        Q_EMIT changed();
    });
}

// Shares driverWorking_ with the installs, so removing and installing cannot be started on top of
// each other from this tab.
void SettingsViewModel::uninstallDriver() {
    if (driverWorking_ || !showsUninstall())
        return;
    driverWorking_ = true;
    Q_EMIT changed();
    control_.uninstallDriver([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        driverWorking_ = false;
        Q_EMIT changed();
    });
}

// --- Updates ---------------------------------------------------------------------------------

QStringList SettingsViewModel::updateChannelTitles() {
    QStringList titles;
    for (const UpdateChannel channel : allUpdateChannels)
        titles << updateChannelDisplayName(channel);
    return titles;
}

QString SettingsViewModel::engineHealthText() const {
    return figuresKeptTogether(control_.engineHealthText());
}

QString SettingsViewModel::latencyText() const {
    return figuresKeptTogether(control_.latencyText());
}

// Empty until a check has been recorded, so the page has no date to show before then.
QString SettingsViewModel::lastChecked() const {
    const auto when = control_.settings().lastUpdateCheck;
    return when ? lastCheckedText(*when) : QString();
}

// These are identifiers for the page to compare, not texts to show, which is why they are not
// translated.
QString SettingsViewModel::updateCase() const {
    switch (control_.updateState().currentCase()) {
    case UpdateState::Case::idle:
        return QStringLiteral("idle");
    case UpdateState::Case::checking:
        return QStringLiteral("checking");
    case UpdateState::Case::upToDate:
        return QStringLiteral("upToDate");
    case UpdateState::Case::available:
        return QStringLiteral("available");
    case UpdateState::Case::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Idle, up to date and available share the last label; only a running check and a failed one have
// their own.
QString SettingsViewModel::checkButton() const {
    const UpdateState& state = control_.updateState();
    if (state.isChecking())
        return settingsText("Checking…");
    if (state.isFailed())
        return settingsText("Try Again");
    return settingsText("Check now");
}

// The failure is read only once isFailed has confirmed it, as the other getters do with
// isAvailable before they read the availability.
QString SettingsViewModel::updateFailure() const {
    const UpdateState& state = control_.updateState();
    return state.isFailed() ? state.failure().message : QString();
}

bool SettingsViewModel::updateFailureIsSecurity() const {
    const UpdateState& state = control_.updateState();
    return state.isFailed() && state.failure().kind == UpdateFailure::Kind::security;
}

QString SettingsViewModel::availableHeadline() const {
    const UpdateState& state = control_.updateState();
    if (!state.isAvailable())
        return {};
    return settingsText("Version %1 is available").arg(state.availability().item.shortVersion);
}

bool SettingsViewModel::updateNeedsDriver() const {
    const UpdateState& state = control_.updateState();
    return state.isAvailable() && state.availability().requiresDriverUpdate;
}

QString SettingsViewModel::releaseNotes() const {
    const UpdateState& state = control_.updateState();
    if (!state.isAvailable())
        return {};
    const auto& html = state.availability().item.releaseNotesHTML;
    // The feed's notes are markup from the network: shown only as plain text.
    return html && !html->isEmpty() ? releaseNotesPlainText(*html).trimmed() : QString();
}

// Uses the same filter as openReleaseNotes, so the link is offered only for an address that would
// also be opened.
bool SettingsViewModel::hasReleaseNotesLink() const {
    const UpdateState& state = control_.updateState();
    return state.isAvailable() &&
           !openableReleaseNotes(state.availability().item.releaseNotesURL).isEmpty();
}

void SettingsViewModel::setUpdateChannel(int channel) {
    if (channel < 0 || channel >= static_cast<int>(allUpdateChannels.size()))
        return;
    control_.setUpdateChannel(allUpdateChannels[static_cast<std::size_t>(channel)]);
}

// A check that is already running is left to finish instead of being started again.
void SettingsViewModel::checkForUpdates() {
    if (control_.updateState().isChecking())
        return;
    control_.checkForUpdates();
}

// Hands the app's own update to the update framework or, without one, opens the downloads page. If
// the new version also needs a newer driver, the driver installation follows right away and does
// not wait for the app's update to end.
void SettingsViewModel::installAvailableUpdate() {
    const UpdateState& state = control_.updateState();
    if (!state.isAvailable())
        return;
    // Copied first because state refers to the control's own object, and checkForUpdates below may
    // change it. Read afterwards, the answer could be lost.
    const bool needsDriver = state.availability().requiresDriverUpdate;
    if (control_.hasUpdateFramework())
        control_.checkForUpdates();
    else
        control_.openURL(downloadsPageURL());
    if (!needsDriver)
        return;
    const auto afterInstall = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        control_.refreshDriverStatus();
        Q_EMIT changed();
    };
    if (!control_.presentDriverInstall(RoutingInstallReason::update, afterInstall))
        installDriverDirectly();
}

// Tests the state again rather than relying on the link having been visible, since the update may
// no longer be available when the click arrives.
void SettingsViewModel::openReleaseNotes() {
    const UpdateState& state = control_.updateState();
    if (!state.isAvailable())
        return;
    const QUrl url = openableReleaseNotes(state.availability().item.releaseNotesURL);
    if (!url.isEmpty())
        control_.openURL(url);
}

void SettingsViewModel::openDownloadPage() {
    control_.openURL(downloadsPageURL());
}

// --- Help ------------------------------------------------------------------------------------

bool SettingsViewModel::engineRunning() const {
    return control_.engineState() == SettingsControl::EngineState::running;
}

QString SettingsViewModel::auditSubtitle() const {
    if (engineRunning())
        return settingsText(
            "Watches the pipeline for 3 seconds and reports whether the bit-perfect claim "
            "held.");
    return settingsText(
        "Turn Tavrin on first. There is nothing to audit while it is out of the audio "
        "path.");
}

// Tells three cases apart: no finished audit gives an empty map, a finished one without a result
// means the engine stopped during the window, and a result shows its summary. It is green only if
// the bit-perfect claim held.
QVariantMap SettingsViewModel::auditLine() const {
    if (!auditDidRun_)
        return {};
    if (!auditResult_)
        return lineMap(
            {settingsText("The audit couldn't run because the engine stopped mid-window."),
             QStringLiteral("exclamationmark.triangle"), QStringLiteral("secondary")});
    if (auditResult_->heldBitPerfect)
        return lineMap({auditResult_->summary, QStringLiteral("checkmark.seal.fill"),
                        QStringLiteral("green")});
    return lineMap(
        {auditResult_->summary, QStringLiteral("waveform"), QStringLiteral("secondary")});
}

QString SettingsViewModel::exportedLine() const {
    if (exportedPath_.isEmpty())
        return {};
    // Only the file name is shown: a bundle saved as /tmp/bundle.zip reads as bundle.zip.
    return settingsText("Saved a redacted bundle to %1.").arg(QFileInfo(exportedPath_).fileName());
}

QString SettingsViewModel::metricsSummary() const {
    return diagnosticsEnabled() ? control_.metricsSummary() : QString();
}

// Runs one audit at a time, and only while the engine runs. The previous result is cleared before
// the page is told, so an old verdict is not shown beside the new run.
void SettingsViewModel::runAudit() {
    if (isAuditing_ || !engineRunning())
        return;
    isAuditing_ = true;
    auditResult_.reset();
    auditDidRun_ = false;
    Q_EMIT changed();
    // The 3.0 seconds are also named in the text of auditSubtitle, so the two have to change
    // together.
    control_.runTransparencyAudit(3.0, [this, alive = std::weak_ptr<bool>(alive_)](
                                           std::optional<SettingsControl::AuditResult> result) {
        if (alive.expired())
            return;
        // An empty result is kept as it is: together with auditDidRun_ it makes auditLine say that
        // the audit could not run.
        auditResult_ = std::move(result);
        auditDidRun_ = true;
        isAuditing_ = false;
        Q_EMIT changed();
    });
}

void SettingsViewModel::exportDiagnostics() {
    control_.exportDiagnostics(
        [this, alive = std::weak_ptr<bool>(alive_)](std::optional<QString> path) {
            // Without a path there is no file to reveal, so a line from an earlier export stays as
            // it was.
            if (alive.expired() || !path)
                return;
            exportedPath_ = *path;
            control_.revealFile(*path);
            Q_EMIT changed();
        });
}

// The names are fixed words agreed with the page. An unknown one opens nothing.
void SettingsViewModel::openPage(const QString& page) {
    if (page == QLatin1String("support"))
        control_.openURL(supportPageURL());
    else if (page == QLatin1String("privacy"))
        control_.openURL(privacyPolicyURL());
    else if (page == QLatin1String("terms"))
        control_.openURL(termsURL());
    else if (page == QLatin1String("refunds"))
        control_.openURL(refundsPageURL());
}

void SettingsViewModel::openEncoderLicense() {
    // The path is a local file, so it is turned into a file URL; without a path nothing is opened.
    if (const auto path = control_.encoderLicensePath())
        control_.openURL(QUrl::fromLocalFile(*path));
}

// --- Shortcuts -------------------------------------------------------------------------------

void SettingsViewModel::refreshRows() {
    const HotkeysState& hotkeys = control_.settings().hotkeys;
    std::vector<HotkeyRowsModel::Row> rows;
    rows.reserve(allHotkeyActions.size());
    for (std::size_t i = 0; i < allHotkeyActions.size(); ++i) {
        const HotkeyAction action = allHotkeyActions[i];
        const auto binding = hotkeys.binding(action);
        // While nothing records, recordingRow_ is -1 and matches no row.
        const bool recording = recordingRow_ == static_cast<int>(i);
        HotkeyRowsModel::Row row;
        row.title = hotkeyActionTitle(action);
        row.recording = recording;
        row.bound = binding.has_value();
        row.button = recording ? settingsText("Type shortcut…")
                     : binding ? binding->displayString()
                               : settingsText("Record Shortcut");
        row.help = recording ? settingsText("Type the new shortcut. Esc cancels, Delete clears")
                             : settingsText("Record a global shortcut for “%1”").arg(row.title);
        // A conflict from the user's last attempt comes before a registration failure, since a row
        // has room for one note and the conflict names the shortcut to remove.
        if (const auto conflict = conflicts_.find(action); conflict != conflicts_.end())
            row.note = settingsText("Already used by “%1”. Remove it there first.")
                           .arg(hotkeyActionTitle(conflict->second));
        else if (const auto failure = control_.registrationFailure(action))
            row.note = *failure;
        rows.push_back(std::move(row));
    }
    rows_.update(std::move(rows));
}

// The one place that changes which row records; -1 means none. The control is told only when
// recording as a whole starts or ends: -1 to 2 sends true and 2 to -1 sends false, but moving from
// 2 to 4 sends nothing, so the global shortcuts stay suspended in between.
void SettingsViewModel::setRecordingRow(int row) {
    const bool wasRecording = recordingRow_ >= 0;
    recordingRow_ = row;
    const bool recording = recordingRow_ >= 0;
    if (recording != wasRecording)
        control_.setRecordingShortcut(recording);
    refreshRows();
    Q_EMIT changed();
}

// A click on the recording row ends the recording, and a click on another row moves it there.
void SettingsViewModel::toggleRecording(int row) {
    if (!validRow(row) || !hotkeysEnabled())
        return;
    // Erased before the rows are rebuilt, so the old conflict note disappears as soon as the user
    // tries again.
    conflicts_.erase(actionAt(row));
    setRecordingRow(recordingRow_ == row ? -1 : row);
}

// Does nothing when no row records, which spares a tab change an extra rebuild and signal.
void SettingsViewModel::stopRecording() {
    if (recordingRow_ >= 0)
        setRecordingRow(-1);
}

// Clears the binding without recording. The conflict note goes too, because it spoke of a shortcut
// that was not stored for this row.
void SettingsViewModel::removeShortcut(int row) {
    if (!validRow(row) || !hotkeysEnabled())
        return;
    conflicts_.erase(actionAt(row));
    control_.setHotkey(std::nullopt, actionAt(row));
    refreshRows();
    Q_EMIT changed();
}

// Returns true when the key was used for the recording and false when no row records, so the
// caller can pass the key on. A lone modifier or a rejected key returns early and leaves the row
// recording; removing, cancelling and storing fall through to the end, where the recording stops.
bool SettingsViewModel::handleKey(int key, int modifiers) {
    if (recordingRow_ < 0)
        return false;
    const HotkeyAction action = actionAt(recordingRow_);
    const RecordedKey recorded = recordedKey(key, Qt::KeyboardModifiers(modifiers));
    switch (recordingStep(key, recorded)) {
    case RecordingStep::ignore:
        return true;
    case RecordingStep::reject:
        Q_EMIT keyRejected();
        return true;
    case RecordingStep::remove:
        control_.setHotkey(std::nullopt, action);
        break;
    case RecordingStep::cancel:
        break;
    case RecordingStep::store: {
        // Dereferencing is allowed here because recordingStep returns store only for a key that
        // has a code.
        const HotkeyBinding binding{*recorded.keyCode, recorded.modifiers};
        // A returned action is the one that already holds this shortcut. It is remembered for the
        // note, the page is told of the rejection, and the recording still ends. No action means
        // the binding was accepted, so an older conflict is dropped.
        if (const auto other = control_.setHotkey(binding, action)) {
            conflicts_[action] = *other;
            Q_EMIT keyRejected();
        } else {
            conflicts_.erase(action);
        }
        break;
    }
    }
    // Comes after the binding and the conflicts are settled, because it rebuilds the rows from
    // them.
    setRecordingRow(-1);
    return true;
}

} // namespace tavrin::pages::settings

#include "moc_SettingsViewModel.cpp"

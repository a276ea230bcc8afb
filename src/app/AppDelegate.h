#pragma once

#include "state/AppSection.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <string_view>

namespace tavrin::app {

/// What `Tavrin --help` prints: how to start the application, ask the running one for an
/// action (every action and exit status), run a self-check and preview one section.
QString usageText();

/// The first argument that is neither one of the program's switches, nor one of Qt's
/// own (`-platform`, `-style`, …, with one dash or two), nor a value one of them takes,
/// nor a file name; none when every argument is understood. `arguments` come without
/// the program name.
std::optional<QString> unknownSwitch(const QStringList& arguments);

/// The application's launch, opened files and termination. It holds no state: every
/// step is an action the application binds (an empty one is skipped), so a step whose
/// service is missing does nothing and the rest still runs.
///
/// Launch: the first self-check switch present (an exact, whole argument, in table
/// order) hands the run to its suite and nothing else starts; otherwise the ordinary
/// start runs in a fixed order: unclean-exit recovery, background services, appearance
/// and window policy, then either the preview of one page (0.5 s later) or engine
/// resume, routing, hotkeys, volume keys, the analysis overlay and, on the next turn of
/// the main queue, the first-run window when setup is not complete.
///
/// Termination, in order: analysers stopped, engine disabled (the default outputs come
/// back), routing disarmed, clean shutdown recorded, state written.
///
/// Threading: main thread.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Steps {
        std::function<void()> recoverFromUncleanExit;
        std::function<void()> startBackgroundServices;
        std::function<void()> applyAppearanceAndDockPolicy;
        std::function<void()> resumeEngineAtLaunch;
        std::function<void()> armRouting;
        std::function<void()> installHotkeys;
        std::function<void()> armVolumeKeys;
        std::function<void()> restoreAnalysisOverlay;
        std::function<bool()> hasCompletedOnboarding;
        std::function<void()> presentOnboarding;
        /// Opens the main window at a section (the state's opener).
        std::function<void(AppSection)> openMainWindow;
        std::function<void()> activate;
        std::function<void(const QStringList& files)> openPresetFiles;
        /// Runs the suite of a self-check switch; the suite ends the process.
        std::function<void(const QString& selfCheckSwitch)> runSelfCheck;

        std::function<void()> stopAnalysers;
        std::function<void()> disableEngine;
        std::function<void()> disarmRouting;
        std::function<void()> recordCleanShutdown;
        std::function<void()> flushState;
    };

    /// The self-check switches in the order they are tested.
    static const QStringList& selfCheckSwitches();
    /// The first switch of the table present in `arguments`, if any.
    static std::optional<QString> selfCheckSwitch(const QStringList& arguments);
    /// The section after "--tavrin-ui-preview" (the equalizer when missing or unknown),
    /// or none without the switch.
    static std::optional<AppSection> previewSection(const QStringList& arguments);

    static constexpr double kPreviewDelaySeconds = 0.5;

    explicit AppDelegate(Steps steps, QObject* parent = nullptr);

    /// Launching has finished. `arguments` without the program name.
    void handleLaunch(const QStringList& arguments);
    /// Files opened with the application; only file URLs count. Handled on the next
    /// turn of the main queue.
    void open(const QList<QUrl>& urls);
    /// Runs once; later calls do nothing.
    void handleTermination();
    bool hasTerminated() const { return terminated_; }

private:
    void ordinaryStart(const QStringList& arguments);

    Steps steps_;
    bool terminated_ = false;
};

} // namespace tavrin::app

#pragma once

#include <QString>

namespace tavrin::selfcheck {

/// The private places a self-check run uses, so that a suite never touches the user's
/// data, settings or a shared temporary path.
///
/// temporaryFolder(): this user's own folder in the system's temporary folder,
/// "tavrin-<uid>" (0700, owned by the user, never a symlink); when such a folder
/// cannot be had safely, a fresh unique one. Default report files go there.
///
/// isolateProcess(): before anything reads the data folder or the settings, makes a
/// fresh folder inside temporaryFolder() (0700, unique name) and points TAVRIN_HOME,
/// the XDG data, config, cache and state folders and QSettings at it; a machine
/// description the user keeps in the real data folder is still the machine the suite
/// runs on. The folder is removed when the application object goes away.
///
/// Threading: main thread, at start-up.
class SelfCheckSandbox {
public:
    /// Ends in a separator; empty when no private folder can be made at all.
    static QString temporaryFolder();
    /// False (and the process unchanged) when the private folder cannot be made.
    static bool isolateProcess();
    /// The isolated run's folder (with home/, config/, cache/, tmp/ inside); empty
    /// before isolateProcess().
    static QString folder();
    /// The folder for a suite's temporary files, inside folder() (0700); falls back
    /// to a fresh private folder when the process was not isolated.
    static QString suiteTemporaryFolder();
};

} // namespace tavrin::selfcheck

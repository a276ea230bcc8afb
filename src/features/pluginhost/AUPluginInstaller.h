// LV2 hosting: installs a user-picked LV2 bundle (an ".lv2" folder).
#pragma once

#include "platform/UserFacingError.h"

#include <QString>
#include <vector>

namespace tavrin {

/// One effect a bundle declares, as the installer saw it in the bundle's Turtle data.
struct AUDeclaredComponent {
    QString uri;
    QString name;

    bool operator==(const AUDeclaredComponent&) const = default;
};

/// Turns a bundle the user picked into an installed LV2 effect. plan() checks, reading
/// only, that the folder is an ".lv2" bundle whose manifest.ttl declares at least one
/// effect the chain can host, validated in a scratch lilv world that holds that bundle
/// alone (so no installed plug-in is consulted and no binary is opened), that it holds
/// no symbolic link, that every file its descriptions name resolves inside the bundle,
/// that each description is safe to parse and numbers its ports 0, 1, 2…, and that it
/// does not describe itself through code (a dynamic manifest).
/// install() copies it into the destination folder through a hidden staging copy and
/// moves it into place with one rename; a bundle already there is swapped out
/// atomically, so an installed plug-in is never half replaced. Installs into one
/// destination are serialized (an exclusive flock on the folder). Installing never adds
/// anything to the chain.
///
/// Threading: no mutable state; plan() and install() block on the file system and
/// belong on a worker thread.
class AUPluginInstaller {
public:
    /// The result of a successful check.
    struct Plan {
        QString sourcePath;      ///< the picked folder, symbolic links resolved
        QString destinationPath; ///< destination folder + the bundle's folder name
        QString displayName;     ///< folder name without ".lv2"
        std::vector<AUDeclaredComponent> declaredEffects; ///< in the bundle's order
        bool replacesExisting = false;

        bool operator==(const Plan&) const = default;
    };

    /// Why a picked file is refused; what() is the sentence to show.
    class PlanError : public UserFacingError {
    public:
        enum class Kind {
            notABundle,
            unreadableBundle,
            declaresNoPlugin,
            notAnEffect,
            unsupportedEffect,
            symbolicLink,
            fileOutsideBundle,
            dynamicManifest,
            alreadyInPlace,
            unsafeDescription, ///< Turtle too large, too deep or in a form the parser misreads
            tooLarge,          ///< more than kMaxBundleBytes or kMaxBundleFiles
            portIndexes,       ///< a port index that is not small, or indexes with gaps or repeats
        };
        PlanError(Kind kind, QString detail, const QString& sentence);
        Kind kind() const { return kind_; }
        /// The extension, declared class, link or file the sentence names.
        const QString& detail() const { return detail_; }

    private:
        Kind kind_;
        QString detail_;
    };

    /// The most a bundle may hold (bytes of its files, as copied) and its most entries.
    static constexpr qint64 kMaxBundleBytes = 256LL * 1024 * 1024;
    static constexpr int kMaxBundleFiles = 4096;

    explicit AUPluginInstaller(QString destinationDirectory);
    /// The user's LV2 folder: ".lv2" in the home folder.
    static QString userPluginFolder();

    const QString& destinationDirectory() const { return destinationDirectory_; }

    /// Throws PlanError. Reads the file system only.
    Plan plan(const QString& pickedPath) const;
    /// Returns the installed bundle's path; throws UserFacingError naming what failed.
    QString install(const Plan& plan) const;

private:
    QString destinationDirectory_;
};

} // namespace tavrin

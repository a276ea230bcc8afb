/*
 * Checks an LV2 bundle the user picked and copies it into the plug-in folder. plan() throws a
 * PlanError at the first reason to refuse and otherwise returns the paths and the effects found;
 * install() carries that plan out. The checks in plan() run in a fixed order: size, links and the
 * description files are examined before the LV2 library loads the bundle. install() copies into a
 * hidden staging folder next to the destination, under a folder lock, and renames the complete
 * copy into place, so a failed copy leaves an installed bundle as it was.
 */
#include "features/pluginhost/AUPluginInstaller.h"

#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/TurtleProbe.h"
#include "features/pluginhost/detail/HostLog.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

using Kind = AUPluginInstaller::PlanError::Kind;

// Gives the free functions here the same translation context, which they have no class to supply.
QString tr(const char* text) {
    return QCoreApplication::translate("AUPluginInstaller", text);
}

[[noreturn]] void refuse(Kind kind, const QString& detail, const QString& sentence) {
    throw AUPluginInstaller::PlanError(kind, detail, sentence);
}

// The added slash keeps “/p/amp.lv2-old/x” from counting as inside “/p/amp.lv2”; the folder itself
// is not inside either. Both paths must be canonical, or a “..” would pass this plain text
// comparison.
bool isInside(const QString& path, const QString& folder) {
    return path.startsWith(folder + '/');
}

// The real path of an existing file, or empty.
QString realPath(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// lstat() also finds a link whose target is gone. Such a link still occupies the name, which a
// check that follows links would miss.
bool existsNoFollow(const QString& path) {
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes a folder tree, or only the link or file when the path is one: a link is never
// followed into what it points at.
void removeNoFollow(const QString& path) {
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// For failures during the installation. Refusals while planning go through refuse(), which adds a
// kind and a detail.
[[noreturn]] void fail(const QString& sentence) {
    throw UserFacingError(sentence.toStdString());
}

// What one bundle may hold: plug-in bundles are a few megabytes of a few files.
struct CopyBudget {
    qint64 bytesLeft = AUPluginInstaller::kMaxBundleBytes;
    int filesLeft = AUPluginInstaller::kMaxBundleFiles;
};

[[noreturn]] void failTooLarge() {
    fail(tr("This bundle is larger than Tavrin installs (%1 MB or %2 files at most), so it "
            "wasn’t installed.")
             .arg(AUPluginInstaller::kMaxBundleBytes / (1024 * 1024))
             .arg(AUPluginInstaller::kMaxBundleFiles));
}

// Throws at the first problem and leaves what it has copied so far; install() removes that. An
// entry that is neither a folder nor a regular file, such as a FIFO, is not copied, though it
// counts as an entry.
void copyTree(const QString& from, const QString& to, CopyBudget& budget) {
    if (!QDir().mkpath(to))
        fail(tr("Tavrin couldn’t create the folder “%1”.").arg(to));
    const QDir source(from);
    const auto entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString target = to + '/' + entry.fileName();
        // Folders count too. The last entry allowed brings the count to 0 and passes; the next one
        // makes it -1 and fails.
        if (--budget.filesLeft < 0)
            failTooLarge();
        // Checked again here: the bundle may have changed since it was planned.
        if (entry.isSymLink())
            fail(tr("The bundle contains a symbolic link (“%1”), so it wasn’t installed.")
                     .arg(entry.fileName()));
        // Links had to be ruled out first: isDir() and isFile() follow them and would describe the
        // target.
        if (entry.isDir()) {
            copyTree(entry.filePath(), target, budget);
        } else if (entry.isFile()) {
            // The bytes copied count, not the blocks: a sparse file fills the disk.
            if (entry.size() > budget.bytesLeft)
                failTooLarge();
            // The remaining budget is handed to the copy as well, since the file may have grown
            // after its size was read.
            if (const auto problem = platform::paths::copyFileExclusively(entry.filePath(), target,
                                                                          budget.bytesLeft))
                fail(tr("Tavrin couldn’t copy “%1”: %2").arg(entry.fileName(), *problem));
            // Charges the size of the copy, which is what the disk now holds, rather than the size
            // listed earlier.
            budget.bytesLeft -= QFileInfo(target).size();
        }
    }
}

} // namespace

AUPluginInstaller::PlanError::PlanError(Kind kind, QString detail, const QString& sentence)
    : UserFacingError(sentence.toStdString())
    , kind_(kind)
    , detail_(std::move(detail)) {}

// cleanPath() drops a trailing slash, so that “/” and a name can be appended without doubling it.
AUPluginInstaller::AUPluginInstaller(QString destinationDirectory)
    : destinationDirectory_(QDir::cleanPath(std::move(destinationDirectory))) {}

QString AUPluginInstaller::userPluginFolder() {
    return QDir::homePath() + "/.lv2";
}

AUPluginInstaller::Plan AUPluginInstaller::plan(const QString& pickedPath) const {
    const QFileInfo picked(pickedPath);
    const QString source = picked.canonicalFilePath();
    // The real path decides, so a link with any name that leads to a bundle is accepted. A path
    // that does not exist has no real path and is judged as picked: a missing “a.wav” is not an
    // LV2 plug-in, a missing “a.lv2” is an unreadable bundle.
    const QString suffix = QFileInfo(source.isEmpty() ? pickedPath : source).suffix();
    if (suffix.toLower() != "lv2") {
        const QString subject = suffix.isEmpty() ? tr("This file") : "." + suffix;
        refuse(Kind::notABundle, suffix,
               tr("%1 isn’t an LV2 plug-in. Tavrin hosts LV2 effects, which come as “.lv2” "
                  "bundles.")
                   .arg(subject));
    }
    const QString unreadable =
        tr("This doesn’t look like a valid LV2 bundle. It has no readable manifest.ttl.");
    if (source.isEmpty() || !QFileInfo(source).isDir())
        refuse(Kind::unreadableBundle, {}, unreadable);
    // The size cap keeps a huge manifest from being read into memory whole.
    const auto manifest =
        platform::paths::readFileBounded(source + "/manifest.ttl", 4 * 1024 * 1024);
    if (!manifest.ok())
        refuse(Kind::unreadableBundle, {}, unreadable);

    // Without the FollowSymlinks flag the walk reports links but does not enter them, so a link
    // back to a parent folder cannot make it endless.
    QDirIterator walk(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    qint64 bytes = 0;
    int files = 0;
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        // The size of a link would be that of its target, so links add nothing here; they are
        // refused just below.
        bytes += entry.isFile() && !entry.isSymLink() ? entry.size() : 0;
        // Tested at each entry, so an enormous tree ends the walk as soon as a limit is passed.
        // Folders count as files here, as they do in copyTree().
        if (++files > kMaxBundleFiles || bytes > kMaxBundleBytes)
            refuse(Kind::tooLarge, {},
                   tr("This bundle is larger than Tavrin installs (%1 MB or %2 files at most), so "
                      "Tavrin won’t install it.")
                       .arg(kMaxBundleBytes / (1024 * 1024))
                       .arg(kMaxBundleFiles));
        if (entry.isSymLink()) {
            const QString name = QDir(source).relativeFilePath(entry.filePath());
            refuse(Kind::symbolicLink, name,
                   tr("This bundle contains a symbolic link (“%1”), so Tavrin won’t install it.")
                       .arg(name));
        }
    }
    // A dynamic manifest is code that describes the plug-ins: reading it would run the
    // bundle's binary before the user installed it.
    if (manifest.bytes.contains("lv2plug.in/ns/ext/dynmanifest"))
        refuse(Kind::dynamicManifest, {},
               tr("This bundle describes its plug-ins with code (a dynamic manifest), so Tavrin "
                  "won’t install it."));

    // The Turtle library reads nesting by recursion: a hostile manifest must not reach it.
    const auto refuseUnsafe = [&](const QString& shown) {
        refuse(Kind::unsafeDescription, shown,
               tr("This bundle’s description (“%1”) is too large, nested too deeply or written in "
                  "a form Tavrin can’t read safely, so Tavrin won’t install it.")
                   .arg(shown));
    };
    const auto refuseOutside = [&](const QString& shown) {
        refuse(Kind::fileOutsideBundle, shown,
               tr("This bundle refers to a file outside itself (“%1”), so Tavrin won’t "
                  "install it.")
                   .arg(shown));
    };
    const auto refusePorts = [&](const QString& shown) {
        refuse(Kind::portIndexes, shown,
               tr("This bundle numbers its plug-in’s ports in a way Tavrin can’t read safely "
                  "(“%1”), so Tavrin won’t install it.")
                   .arg(shown));
    };
    // The libraries read the bundle here only once they survived it in the probe.
    if (const auto refused = TurtleProbe::problemInBundle(source)) {
        detail::auHostLog().error("{}", refused->message.toStdString());
        // A problem that names no file is shown against the manifest, so the sentence never has an
        // empty name in it.
        const QString shown =
            refused->file.isEmpty() ? QStringLiteral("manifest.ttl") : refused->file;
        // Out of time, or ended: nothing is said of the bundle, which may read next time.
        using Failure = TurtleProbe::Failure;
        if (refused->failure == Failure::timedOut || refused->failure == Failure::interrupted)
            refuse(Kind::unsafeDescription, shown,
                   tr("Reading this bundle’s description (“%1”) took too long, so Tavrin "
                      "didn’t install it. Try again.")
                       .arg(shown));
        refuseUnsafe(shown);
    }
    // Every description file is read and every file named is placed before the library
    // opens anything but the manifest.
    if (const auto problem = TurtleCheck::problemInBundle(source)) {
        using Found = TurtleCheck::BundleProblem::Kind;
        if (problem->kind == Found::fileOutside)
            refuseOutside(problem->file);
        else if (problem->kind == Found::portIndex)
            refusePorts(problem->file);
        else
            refuseUnsafe(problem->file);
    }

    // The plug-in pointers below belong to this world, so it has to outlive every use of them.
    const auto world = Lv2World::fromBundle(source);
    const auto plugins = world->pluginsInBundle(source);
    if (plugins.empty())
        refuse(Kind::declaresNoPlugin, {}, tr("This bundle doesn’t declare any LV2 plug-in."));

    // `source` is canonical already, and resolving the file the same way makes the prefix test
    // valid. A URI without a local path, a file that does not exist and a file elsewhere are all
    // refused as outside the bundle.
    const auto requireInside = [&](const LilvNode* uri) {
        const QString path = lv2PathOfUri(uri);
        const QString real = path.isEmpty() ? QString() : realPath(path);
        if (real.isEmpty() || !isInside(real, source)) {
            const QString shown = path.isEmpty()
                                      ? QString::fromUtf8(uri ? lilv_node_as_string(uri) : "?")
                                      : QDir(source).relativeFilePath(QDir::cleanPath(path));
            refuseOutside(shown);
        }
    };
    Plan plan;
    std::vector<Lv2PluginFacts> refused;
    for (const LilvPlugin* p : plugins) {
        // The data files are checked before anything asks lilv for the plug-in's details:
        // that would load them, and one outside the bundle may be a FIFO that never ends.
        const LilvNodes* data = lilv_plugin_get_data_uris(p);
        LILV_FOREACH(nodes, i, data) {
            const LilvNode* uri = lilv_nodes_get(data, i);
            requireInside(uri);
            // Not empty at this point: requireInside() has just thrown for a file that has no real
            // path.
            const QString real = realPath(lv2PathOfUri(uri));
            if (TurtleCheck::problemInFile(real))
                refuseUnsafe(QDir(source).relativeFilePath(real));
        }
        requireInside(lilv_plugin_get_library_uri(p));
        if (world->portIndexProblem(p))
            refusePorts(QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(p))));
        Lv2PluginFacts facts = world->facts(p);
        // One hostable effect is enough. A bundle with two of them and an instrument is accepted
        // and lists the two; the instrument is left out without a word.
        if (facts.isHostable())
            plan.declaredEffects.push_back({facts.uri, facts.name});
        else
            refused.push_back(std::move(facts));
    }
    if (plan.declaredEffects.empty()) {
        // When nothing is hostable, an effect's own reason is preferred: it tells the user more
        // than hearing that some other plug-in in the bundle is not an effect.
        const auto effect = std::find_if(refused.begin(), refused.end(),
                                         [](const Lv2PluginFacts& f) { return f.isEffect(); });
        if (effect != refused.end())
            refuse(Kind::unsupportedEffect, effect->uri, effect->refusal());
        // refused cannot be empty here: the bundle declares at least one plug-in, and each one
        // that is not hostable was put there.
        const QString declared =
            refused.front().className.isEmpty() ? QStringLiteral("?") : refused.front().className;
        refuse(Kind::notAnEffect, declared,
               tr("This plug-in is “%1”, not an effect. Tavrin hosts effect plugins only.")
                   .arg(declared));
    }

    const QString name = QFileInfo(source).fileName();
    plan.sourcePath = source;
    plan.destinationPath = destinationDirectory_ + '/' + name;
    // Only the last suffix goes: “amp.v2.lv2” is shown as “amp.v2”.
    plan.displayName = QFileInfo(source).completeBaseName();
    // Resolving the destination also catches a link there that leads to the picked bundle. A
    // destination that does not exist resolves to an empty path, which never equals `source`.
    if (source == realPath(plan.destinationPath))
        refuse(Kind::alreadyInPlace, {},
               tr("This plugin is already in your LV2 plug-ins folder. If it doesn’t appear in "
                  "the Add Plugin menu, it may not be a compatible effect."));
    // A snapshot for the plan only; install() looks again under its lock, as the folder may have
    // changed by then.
    plan.replacesExisting = existsNoFollow(plan.destinationPath);
    return plan;
}

// Returns the installed path or throws a UserFacingError. Staging lies in the destination folder
// itself, so the final rename stays within one folder and needs no second copy.
QString AUPluginInstaller::install(const Plan& plan) const {
    if (!QDir().mkpath(destinationDirectory_))
        fail(tr("Tavrin couldn’t create the folder “%1”.").arg(destinationDirectory_));
    // One install at a time per destination, across processes too: two would share the
    // staging name and remove each other's half copy.
    const int folder = ::open(QFile::encodeName(destinationDirectory_).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        fail(tr("Tavrin couldn’t open the folder “%1”: %2")
                 .arg(destinationDirectory_, errnoText(errno)));
    // Releases the lock on every way out, including the throws below, and only after the staging
    // folder has been dealt with.
    struct FolderLock {
        int fd;
        ~FolderLock() { ::close(fd); } // closing releases the lock
    } lock{folder};
    // Waits for as long as another install holds the folder. A signal that interrupts the wait
    // gives EINTR and is no failure, so the call is repeated.
    while (::flock(folder, LOCK_EX) != 0)
        if (errno != EINTR)
            fail(tr("Tavrin couldn’t lock the folder “%1”: %2")
                     .arg(destinationDirectory_, errnoText(errno)));
    const QString name = QFileInfo(plan.destinationPath).fileName();
    // “amp.lv2” is staged as “.amp.lv2.installing”, a hidden name that does not end in “.lv2”.
    const QString staging = destinationDirectory_ + "/." + name + ".installing";
    // Clears what an interrupted install may have left. The lock is held, so this cannot be the
    // copy of one still running.
    removeNoFollow(staging);
    try {
        CopyBudget budget;
        copyTree(plan.sourcePath, staging, budget);
    } catch (...) {
        removeNoFollow(staging); // no hidden half copy stays behind
        throw;
    }

    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(plan.destinationPath);
    // The exchange needs both names to exist and the plain move needs the destination to be free.
    // If that changes after this test, the rename fails and nothing is overwritten.
    if (existsNoFollow(plan.destinationPath)) {
        // Swap the complete copy with the installed bundle in one step, then remove the
        // old one from where the staging copy was.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) !=
            0) {
            // Saved first, because the system calls made while removing the staging copy may
            // change errno.
            const int error = errno;
            removeNoFollow(staging);
            fail(tr("Tavrin couldn’t replace “%1”: %2").arg(name, errnoText(error)));
        }
        // The staging name now stands for the old bundle. If that was a link, just the link goes
        // and its target stays.
        removeNoFollow(staging);
        return plan.destinationPath;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        removeNoFollow(staging);
        fail(tr("Tavrin couldn’t move “%1” into place: %2").arg(name, errnoText(error)));
    }
    return plan.destinationPath;
}

} // namespace tavrin

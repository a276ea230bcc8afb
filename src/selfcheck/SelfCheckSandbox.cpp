/*
 * Gives a self-check run private folders and points the process environment and QSettings at them.
 * A per-user folder is settled once; isolateProcess() builds a unique run folder inside it and
 * publishes that through sandboxFolder(), which the other methods read. suiteTemporaryFolder()
 * fixes its answer on the first call, so isolateProcess() has to come first if the files are to
 * land in the run folder. Removal hangs on Qt post routines, registered only if the application
 * object exists by then.
 */
#include "selfcheck/SelfCheckSandbox.h"

#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::selfcheck {

namespace {
QString& sandboxFolder() {
    static QString folder;
    return folder;
}

// A folder that is ours alone: created 0700, or already there as a real folder of
// this user with no access for anyone else.
bool ownPrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    // lstat() describes a link itself, so a symbolic link under this name fails the folder test
    // even when it leads to a folder.
    if (::lstat(native.constData(), &info) != 0)
        return false;
    // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString uniqueFolderIn(const QString& parent, const char* stem) {
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(QString::fromLatin1(stem)));
    pattern += "-XXXXXX";
    // mkdtemp() replaces the six X characters in place, so the pattern must be writable and holds
    // the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return QFile::decodeName(pattern);
}

QString makeSubfolder(const QString& parent, const char* name) {
    const QString path = QDir(parent).filePath(QString::fromLatin1(name));
    return ownPrivateFolder(path) ? path : QString();
}

QString& fallbackFolder() {
    static QString folder;
    return folder;
}

void removeSandbox() {
    // An empty path makes QDir mean the working directory, which must not be deleted here.
    if (!sandboxFolder().isEmpty())
        QDir(sandboxFolder()).removeRecursively();
}

void removeFallback() {
    if (!fallbackFolder().isEmpty())
        QDir(fallbackFolder()).removeRecursively();
}
} // namespace

QString SelfCheckSandbox::temporaryFolder() {
    // Runs once per process; an empty result is kept as well, so a failure is not tried again.
    static const QString folder = [] {
        const QString system = QDir::tempPath();
        const QString own =
            QDir(system).filePath(QStringLiteral("tavrin-%1").arg(qulonglong(::geteuid())));
        if (ownPrivateFolder(own))
            return own + u'/';
        // Someone else holds the name: a fresh folder of our own instead.
        const QString fresh = uniqueFolderIn(system, "tavrin-selfcheck");
        return fresh.isEmpty() ? QString() : fresh + u'/';
    }();
    return folder;
}

bool SelfCheckSandbox::isolateProcess() {
    if (!sandboxFolder().isEmpty())
        return true;
    const QString base = temporaryFolder();
    if (base.isEmpty())
        return false;
    const QString root = uniqueFolderIn(base, "run");
    if (root.isEmpty())
        return false;
    const QString home = makeSubfolder(root, "home");
    const QString config = makeSubfolder(root, "config");
    const QString cache = makeSubfolder(root, "cache");
    const QString state = makeSubfolder(root, "state");
    const QString tmp = makeSubfolder(root, "tmp");
    // All five folders must exist before the first variable changes, so a failure here only has to
    // delete the root.
    if (home.isEmpty() || config.isEmpty() || cache.isEmpty() || state.isEmpty() || tmp.isEmpty()) {
        QDir(root).removeRecursively();
        return false;
    }

    // The machine the user described stays the machine the suite runs on.
    if (qEnvironmentVariableIsEmpty("TAVRIN_AUDIO_MACHINE")) {
        // The lookup has to happen before TAVRIN_HOME and the XDG variables change below, while
        // the data folder is still the user's. A machine already named in the environment takes
        // precedence.
        try {
            const QString machine = QDir(platform::paths::applicationSupportDirectory())
                                        .filePath(QStringLiteral("audio-machine.json"));
            if (QFile::exists(machine))
                qputenv("TAVRIN_AUDIO_MACHINE", QFile::encodeName(machine));
        } catch (...) {
            // No data folder: the built-in machine.
        }
    }

    qputenv("TAVRIN_HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    // Each format has its own path, so both are set. Existing QSettings objects are not affected,
    // which is why this must run before they are created.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    // Set only after everything else succeeded, since a non-empty value is what marks the process
    // as isolated.
    sandboxFolder() = root;
    if (QCoreApplication::instance() != nullptr)
        qAddPostRoutine(removeSandbox);
    return true;
}

QString SelfCheckSandbox::folder() {
    return sandboxFolder();
}

// Unlike temporaryFolder(), the path returned here has no trailing separator.
QString SelfCheckSandbox::suiteTemporaryFolder() {
    static const QString folder = [] {
        if (!sandboxFolder().isEmpty())
            return QDir(sandboxFolder()).filePath(QStringLiteral("tmp"));
        const QString base = temporaryFolder();
        if (base.isEmpty())
            return QString();
        fallbackFolder() = uniqueFolderIn(base, "files");
        if (!fallbackFolder().isEmpty() && QCoreApplication::instance() != nullptr)
            qAddPostRoutine(removeFallback);
        return fallbackFolder();
    }();
    return folder;
}

} // namespace tavrin::selfcheck

/*
 * Starts the program at login through a desktop entry in the user's autostart folder. The file
 * itself is the only record: registerItem() writes it, unregisterItem() deletes it, and status()
 * reads it afresh and looks for keys that switch it off. Both changing methods return an error
 * text, or nullopt on success.
 */
#include "platform/login/LoginItem.h"

#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavrin::platform::login {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

// The desktop-entry format's Exec quoting: inside double quotes, ", `, $ and \ are
// escaped with a backslash; the value's own backslashes are escaped once more.
QString quotedExecArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Must come after the loop, so that the backslashes added there are doubled as well. The path
    // /opt/a$b first becomes "/opt/a\$b" and then "/opt/a\\$b"; a backslash in the path ends up as
    // four.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return quoted;
}

bool switchedOff(const QByteArray& text) {
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        // Splits at the first equals sign, and lines without one, such as group headers, are
        // skipped. Spaces around key and value do not matter, but case does. One matching line is
        // enough, whatever follows it.
        const int equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return true;
    }
    return false;
}

} // namespace

QString LoginItem::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path counts as unset, as the XDG base directory rules ask.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

LoginItem::LoginItem(QString folder, QString program)
    : folder_(std::move(folder))
    , program_(std::move(program)) {}

QString LoginItem::folder() const {
    return folder_.isEmpty() ? defaultFolder() : folder_;
}

QString LoginItem::entryPath() const {
    return folder() + QLatin1Char('/') + QLatin1String(kEntryFileName);
}

LoginItem::Status LoginItem::status() const {
    const auto read = paths::readFileBounded(entryPath(), kMaxEntryBytes);
    // A file that cannot be read counts the same as a missing one.
    if (!read.ok() || switchedOff(read.bytes))
        return Status::notRegistered;
    return Status::enabled;
}

QByteArray LoginItem::entryText(const QString& program) {
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tavrin\n";
    text += "Comment=Equalizer and effects for all audio\n";
    text += "Exec=" + quotedExecArgument(program).toUtf8() + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::optional<QString> LoginItem::registerItem() {
    const QString where = folder();
    if (!QDir().mkpath(where))
        return QStringLiteral("The folder \"%1\" could not be created.").arg(where);
    // An empty program_ means the running executable, looked up at each registration.
    QString program = program_;
    if (program.isEmpty())
        program = QCoreApplication::applicationFilePath();
    if (program.isEmpty())
        return QStringLiteral("The application's own path is unknown.");
    // Replaces the whole file, so a Hidden=true left in an earlier entry goes too and the item is
    // on again.
    return paths::writeFileAtomically(entryPath(), entryText(program), 0644);
}

std::optional<QString> LoginItem::unregisterItem() {
    const QString path = entryPath();
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link is asked about
    // separately. With no entry at all, the call succeeds without doing anything.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.remove())
        return QStringLiteral("The file \"%1\" could not be removed: %2")
            .arg(path, file.errorString());
    return std::nullopt;
}

} // namespace tavrin::platform::login

/*
 * Replaces personal data in a text with fixed tokens. A RedactionIdentity supplies the home folder
 * and names to look for; the overloads without one read the current account on each call.
 * redactPersonalData() runs redactUserPaths() first and then its own patterns over the result.
 * Names go last, because replacing them sooner would break up the paths and addresses the other
 * patterns look for.
 */
#include "support/Redaction.h"

#include <QRegularExpression>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tavrin {

namespace {

// Ends of a path component: a slash, white space, a quote, or the end of the text.
const QString kComponentEnd = QStringLiteral(R"((?=[/\s"']|$))");

QString replaceAll(QString text, const QString& pattern, const QString& token,
                   QRegularExpression::PatternOptions options = {}) {
    const QRegularExpression re(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
    if (!re.isValid())
        return text;
    return text.replace(re, token);
}

} // namespace

RedactionIdentity RedactionIdentity::current() {
    RedactionIdentity identity;
    struct passwd entry{};
    struct passwd* found = nullptr;
    // sysconf() may answer -1 when there is no fixed limit; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    // getpwuid_r() returns 0 for an unknown user as well and leaves `found` null, so both are
    // tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        identity.accountName = QString::fromLocal8Bit(found->pw_name);
        identity.fullName = QString::fromLocal8Bit(found->pw_gecos).section(QLatin1Char(','), 0, 0);
        identity.home = QString::fromLocal8Bit(found->pw_dir);
    }
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        identity.home = QString::fromLocal8Bit(home);
    return identity;
}

QString redactUserPaths(const QString& text, const RedactionIdentity& identity) {
    QString home = identity.home;
    // The pattern wants a component end right after the home folder: with its last slash left on,
    // "/home/alice/" would miss "/home/alice/notes".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home.isEmpty() || home == QLatin1String("/"))
        return text;
    // The home folder only where a whole component ends, so that "/home/al" never
    // eats the front of "/home/alice".
    QString result = replaceAll(text, QRegularExpression::escape(home) + kComponentEnd,
                                QString::fromLatin1(kRedactedHomeToken));
    // Runs after the account's own home has become "~"; run earlier, it would take that folder for
    // somebody else's.
    result = replaceAll(result, QStringLiteral(R"(/home/[^/\s"']+)"),
                        QString::fromLatin1(kRedactedOtherHomeToken));
    return replaceAll(result, QStringLiteral("/root") + kComponentEnd,
                      QString::fromLatin1(kRedactedOtherHomeToken));
}

QString redactUserPaths(const QString& text) {
    return redactUserPaths(text, RedactionIdentity::current());
}

QString redactPersonalData(const QString& text, const RedactionIdentity& identity) {
    QString result = redactUserPaths(text, identity);
    result = replaceAll(result, QStringLiteral(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})"),
                        QString::fromLatin1(kRedactedEmailToken),
                        QRegularExpression::CaseInsensitiveOption);
    result = replaceAll(
        result,
        QStringLiteral(R"((?<![0-9A-Fa-f:])(?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}(?![0-9A-Fa-f:]))"),
        QString::fromLatin1(kRedactedSerialToken));
    // AB12CD34EF matches, while ABCDEFGHI1 has a single digit and stays.
    result = replaceAll(
        result,
        QStringLiteral(
            R"((?<![A-Za-z0-9])(?=(?:[A-Z]*[0-9]){2})(?=(?:[0-9]*[A-Z]){2})[A-Z0-9]{10,}(?![A-Za-z0-9]))"),
        QString::fromLatin1(kRedactedSerialToken));
    // Every literal, case-sensitive occurrence, inside words too: "alice2", "alice_backup"
    // and a URL-encoded "%2Fhome%2Falice" all name the user.
    for (const QString& name : {identity.fullName, identity.accountName}) {
        // The full name goes first: replacing the login "alice" in "alice smith" would leave the
        // surname behind. A one-letter name would hit letters throughout the text.
        if (name.trimmed().size() >= 2)
            result.replace(name, QString::fromLatin1(kRedactedUserToken), Qt::CaseSensitive);
    }
    return result;
}

QString redactPersonalData(const QString& text) {
    return redactPersonalData(text, RedactionIdentity::current());
}

} // namespace tavrin

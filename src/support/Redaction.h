#pragma once

#include <QString>

/// The one redaction every diagnostic text passes before it is stored, written or
/// handed out: crash texts, crash-reporter events, captured log lines, bundle files
/// and problem-report chapters.
///
/// Threading: pure apart from reading the account (RedactionIdentity::current());
/// any thread.
namespace tavrin {

/// Whose data is redacted: the current account unless a caller names another.
struct RedactionIdentity {
    QString home;        ///< the account's home folder ("" or "/" turns path redaction off)
    QString fullName;    ///< display name (first field of the password entry's GECOS)
    QString accountName; ///< login name

    /// $HOME (else the password database), the GECOS name and the login name of the
    /// real user id.
    static RedactionIdentity current();
};

/// Replacement tokens.
inline constexpr const char* kRedactedHomeToken = "~";
inline constexpr const char* kRedactedOtherHomeToken = "/home/<redacted>";
inline constexpr const char* kRedactedEmailToken = "<redacted-email>";
inline constexpr const char* kRedactedUserToken = "<redacted-user>";
inline constexpr const char* kRedactedSerialToken = "<redacted-serial>";

/// The account's home folder becomes "~"; any other account's home folder
/// ("/home/<name>" up to a slash, white space or quote, and "/root") becomes
/// "/home/<redacted>"; the rest of each path stays.
QString redactUserPaths(const QString& text, const RedactionIdentity& identity);
QString redactUserPaths(const QString& text);

/// In this order: paths, e-mail addresses (any letter case), hardware serials (MAC
/// addresses and upper-case letter-and-digit tokens of ten or more characters with at
/// least two of each), then the full name and the login name wherever they occur,
/// case-sensitive, inside words too ("alice2", "%2Fhome%2Falice"; names shorter than two
/// characters are left alone). Run it on raw text,
/// before any escaping: an escaped text can hide what it must find.
QString redactPersonalData(const QString& text, const RedactionIdentity& identity);
QString redactPersonalData(const QString& text);

} // namespace tavrin

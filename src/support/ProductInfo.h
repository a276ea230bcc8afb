#pragma once

#include <QString>
#include <QUrl>
#include <optional>

/// What the application knows about itself and its vendor: versions, web addresses,
/// the installed audio plug-in, and whether a self-check suite runs in this process.
namespace tavrin {

/// The running build's number (the update feed's version), "0" when the build has none.
QString appBuildVersion();
/// The running build's display version, "0.0" when the build has none.
QString appShortVersion();
/// "com.quarrowhill.tavrin".
QString appBundleIdentifier();

/// Domain of the product's web site, as the security messages name it.
QString productWebSiteDomain();
/// Fixed pages of the product's site.
const QUrl& supportPageURL();
const QUrl& privacyPolicyURL();
const QUrl& termsURL();
const QUrl& refundsPageURL();
const QUrl& downloadsPageURL();
/// The support e-mail address.
QString supportEmailAddress();

/// The machine's model as the firmware names it (DMI product name), "?" when unknown.
QString hardwareModel();

/// Where the helper installs the audio plug-in bundle (not the copy shipped with the
/// program).
QString installedDriverBundlePath();
/// The installed plug-in's version: its signed manifest's "version", else the
/// CFBundleVersion of <bundle>/Contents/Info.plist (an XML property list); nothing when
/// there is no plug-in or neither says. Both are read bounded (regular files, no link).
std::optional<QString>
installedDriverVersion(const QString& bundlePath = installedDriverBundlePath());

/// Whether a self-check suite runs in this process: then no ping is sent, no crash
/// reporter starts and no update bridge is made. Any thread.
bool isSelfCheckRunning();
void setSelfCheckRunning(bool running);

} // namespace tavrin

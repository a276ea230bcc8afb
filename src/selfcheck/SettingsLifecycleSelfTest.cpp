// The settings suite's frame, its shared helpers and its first three steps: the signed
// update feed, diagnostics redaction and export, and consent-gated telemetry.
#include "selfcheck/SettingsLifecycleSelfTest.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/paths/Paths.h"
#include "selfcheck/LoopbackFeedServer.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "support/AppcastParser.h"
#include "support/AppcastUpdateChecker.h"
#include "support/DiagnosticsService.h"
#include "support/DiagnosticsStore.h"
#include "support/Redaction.h"
#include "support/ResourceLoader.h"
#include "support/Telemetry.h"
#include "support/VersionComparison.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <sodium.h>

namespace tavrin::selfcheck {

namespace dispatch = platform::dispatch;

// --- Pure helpers ------------------------------------------------------------------------

namespace settingscheck {

// Gives check lines a readable detail for each state. Version and failure text are read only
// inside the case they belong to, and the last return covers a value outside the listed cases.
std::string stateText(const UpdateState& state) {
    switch (state.currentCase()) {
    case UpdateState::Case::idle:
        return "state=idle";
    case UpdateState::Case::checking:
        return "state=checking";
    case UpdateState::Case::upToDate:
        return "state=upToDate";
    case UpdateState::Case::available:
        return "state=available(" + state.availability().item.shortVersion.toStdString() + ")";
    case UpdateState::Case::failed: {
        // Indexed by the numeric value of the failure kind, so the order must match that enum. A
        // kind inserted there without a word here would shift the labels or index past the end.
        static constexpr const char* kinds[] = {"network", "feed", "download", "security"};
        return std::string("state=failed(") + kinds[int(state.failure().kind)] + ": " +
               state.failure().message.toStdString() + ")";
    }
    }
    return "state=?";
}

// An absent, zero or negative rate falls back to 48000, and so does NaN, because it is not greater
// than 0.
double bridgeRate(std::optional<double> deviceRate) {
    return deviceRate && *deviceRate > 0 ? *deviceRate : 48000.0;
}

// A fifth of a second of frames, rounded down: 9600 at 48000 Hz, 8820 at 44100 Hz, and 9600 again
// when the rate is unknown.
std::uint64_t underrunLimit(std::optional<double> deviceRate) {
    return std::uint64_t(std::trunc(bridgeRate(deviceRate) / 5.0));
}

// The share of sessions that did not end uncleanly: ten sessions with one unclean exit give 0.9.
// No sessions count as perfect, which also avoids dividing by zero, and the result never goes
// below 0.
double crashFreeRate(const ReliabilityMetrics& metrics) {
    if (metrics.sessionsStarted < 1)
        return 1.0;
    return std::max(0.0, double(metrics.sessionsStarted - metrics.uncleanExits) /
                             double(metrics.sessionsStarted));
}

// Writes one appcast item as a single line of XML. Channel and driver version are left out
// entirely when absent, so the parser meets a missing element and not an empty one.
QByteArray feedItem(const FeedItem& item) {
    const QString fw = QString::fromLatin1(AppcastParser::kFrameworkPrefix);
    // Only the text is escaped, because the names are fixed strings. Both arguments are
    // substituted in one pass, so a percent sign in the text is not taken for a placeholder.
    const auto element = [](const QString& name, const QString& text) {
        return QStringLiteral("<%1>%2</%1>").arg(name, text.toHtmlEscaped());
    };
    QString line = QStringLiteral("<item><title>Tavrin %1</title><description>What's new in "
                                  "%1.</description>")
                       .arg(item.shortVersion.toHtmlEscaped());
    line += element(fw + QStringLiteral(":version"), item.version);
    line += element(fw + QStringLiteral(":shortVersionString"), item.shortVersion);
    line += element(fw + QStringLiteral(":minimumSystemVersion"), item.minimumSystemVersion);
    if (item.channel)
        line += element(fw + QStringLiteral(":channel"), *item.channel);
    if (item.driverVersion)
        line += element(QStringLiteral("tavrin:driverVersion"), *item.driverVersion);
    line += QStringLiteral("<enclosure url=\"%1\" %2:edSignature=\"%3\" length=\"%4\" "
                           "type=\"application/octet-stream\"/></item>")
                .arg(item.downloadUrl.toHtmlEscaped(), fw, item.signature.toHtmlEscaped())
                .arg(item.length);
    return line.toUtf8();
}

// Wraps the items in an RSS channel and declares both prefixes that feedItem() uses. The framework
// prefix comes from the parser's constant in both places, so elements and declaration cannot drift
// apart.
QByteArray feedDocument(const QList<QByteArray>& items) {
    QByteArray document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                          "xmlns:";
    document += AppcastParser::kFrameworkPrefix;
    document += "=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
                "xmlns:tavrin=\"https://tavrin.quarrowhill.com/xml-namespaces/tavrin\">\n"
                "<channel><title>Tavrin</title>\n";
    // Line breaks go between items only; an empty list yields a valid channel without items.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            document += '\n';
        document += items[i];
    }
    return document + "\n</channel></rss>";
}

// Builds a small ustar archive in memory with two files, the version and the payload. All times
// are zero and all fields fixed, so equal input gives equal bytes and a signature made once fits
// every served copy.
QByteArray releaseArchive(const QByteArray& version, const QByteArray& payload) {
    QByteArray out;
    const auto entry = [&out](const QByteArray& name, const QByteArray& data) {
        // Starting from zeros also supplies the NUL that ends each shorter field and leaves the
        // unused ones empty.
        QByteArray header(512, '\0');
        // Copies without a bounds check, so offset plus length must stay within the 512 bytes.
        const auto put = [&header](int offset, const QByteArray& field) {
            std::copy(field.begin(), field.end(), header.begin() + offset);
        };
        // The name field has 100 bytes; cutting at 99 keeps a terminating NUL.
        put(0, name.left(99));
        put(100, "0000644");
        put(108, "0000000");
        put(116, "0000000");
        // Tar stores sizes as octal text: the 45-byte payload of the update step is written as
        // 00000000055.
        put(124, QByteArray::number(data.size(), 8).rightJustified(11, '0'));
        put(136, "00000000000");
        header[156] = '0';
        // The length is given because the text contains a NUL, and the literal is split so that
        // the zeros after it are not read as part of the octal escape.
        put(257, QByteArray("ustar\0"
                            "00",
                            8));
        // The checksum is defined over the header with its own field filled with spaces, so they
        // go in before summing and the result replaces them afterwards.
        put(148, QByteArray(8, ' '));
        unsigned sum = 0;
        for (const char c : header)
            sum += static_cast<unsigned char>(c);
        // Six octal digits are always enough: 512 bytes of 255 add up to 130560, which is 377000
        // in octal.
        put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        out += header;
        out += data;
        // Pads the data to a full block: 45 bytes get 467 zeros. The outer remainder makes the
        // padding 0 and not 512 when the size already fits.
        out += QByteArray((512 - data.size() % 512) % 512, '\0');
    };
    entry("Tavrin/VERSION", version + "\n");
    entry("Tavrin/payload", payload);
    // Two zero blocks mark the end of a tar archive. With a payload of one block or less the whole
    // comes to 3072 bytes.
    return out + QByteArray(1024, '\0');
}

} // namespace settingscheck

using namespace settingscheck;

// --- Frame -------------------------------------------------------------------------------

int SettingsLifecycleSelfTest::run(const QStringList& arguments) {
    // Runs the shared suite with a report that has an extra sink for each line, so the report file
    // grows during the run and does not wait for the verdict.
    const QString livePath = reportPath(arguments);
    // Writes by length, as a string_view need not end in NUL, and flushes so the line is out
    // before a later step could bring the process down.
    const auto toStandardError = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    // The two-space check form with its detail, on standard error, and the whole report
    // rewritten after each line so a run that dies midway leaves what it saw.
    SelfCheckReport* live = nullptr;
    // The sink needs the report's own text, yet the report does not exist while its constructor
    // runs. It therefore goes through a pointer that is null until the object is complete and null
    // again once the suite has returned.
    SelfCheckReport report(SelfCheckReport::Kind::standardOutput, toStandardError,
                           [&live, &livePath, toStandardError](std::string_view text) {
                               // The console comes first, so a line is seen even if the file
                               // cannot be written.
                               toStandardError(text);
                               if (live == nullptr || livePath.isEmpty())
                                   return;
                               // Held in a named string so that the pointer and the size below
                               // refer to the same living buffer.
                               const std::string all = live->fileText();
                               (void)platform::paths::writeFileAtomically(
                                   livePath, QByteArray(all.data(), qsizetype(all.size())), 0600);
                           });
    live = &report;
    const int status = SelfCheckSuite::run(arguments, report);
    live = nullptr;
    // Goes straight to standard error, past the report, so this line does not appear in the report
    // file.
    toStandardError("\n[report written to " + livePath.toStdString() + "]\n");
    return status;
}

void SettingsLifecycleSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Settings, Updates & Lifecycle self-test", kRuleLength);
    checkUpdates(report);
    checkDiagnostics(report);
    checkTelemetry(report);
    checkPersistence(report);
    checkLifecycle(report);
    report.result(kRuleLength);
}

// Only composes a path; nothing is created. A new id on every call means that two calls with the
// same tag do not collide.
QString SettingsLifecycleSelfTest::temporaryPath(const QString& tag) {
    return QDir(SelfCheckSandbox::suiteTemporaryFolder())
        .filePath(QStringLiteral("tavrin-p19-") + tag + QLatin1Char('-') +
                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

void SettingsLifecycleSelfTest::removeTemporaryItems(const QStringList& paths) {
    for (const QString& path : paths) {
        // isDir() follows links, so the link test is needed: a link to a folder is removed as a
        // link and the folder's contents stay. Paths that do not exist are passed over without
        // complaint.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            (void)QDir(path).removeRecursively();
        else
            (void)QFile::remove(path);
    }
}

// --- Step 1 ------------------------------------------------------------------------------

namespace {

/// A key pair made for this run from the system's secure random source; never stored.
struct RunKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES] = {};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES] = {};
    bool ok = false;

    // sodium_init() returns 0 the first time and 1 when already initialised, so the second key of
    // a run sees 1; only a negative value is failure. No key is generated in that case.
    RunKey() { ok = sodium_init() >= 0 && crypto_sign_keypair(publicKey, secretKey) == 0; }
    // sodium_memzero() is used because a plain memset just before the end of an object's life may
    // be optimised away.
    ~RunKey() { sodium_memzero(secretKey, sizeof secretKey); }
    // Not copyable, so there is one secret key per object and the destructor wipes it.
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    QString publicText() const {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }
    /// Empty when signing fails.
    QString signatureText(const QByteArray& data) const {
        if (!ok)
            return {};
        // Left uninitialised because the call fills all 64 bytes; in Base64 that makes 88
        // characters.
        QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
        if (crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(data.constData()),
                                 static_cast<unsigned long long>(data.size()), secretKey) != 0)
            return {};
        return QString::fromLatin1(signature.toBase64());
    }
};

/// One checker's world: its own loopback server holding its feed and its archives.
struct FeedFixture {
    // Held by pointer so a fixture can be returned from a helper while its server stays at the
    // same address.
    std::unique_ptr<LoopbackFeedServer> server = std::make_unique<LoopbackFeedServer>();
    QString publicKey;
};

/// The state the checker published, or nothing when it never answered.
std::optional<UpdateState> checkOnce(const FeedFixture& fixture, UpdateChannel channel,
                                     const QString& currentVersion,
                                     std::optional<QString> installedDriver) {
    AppcastUpdateChecker checker(std::make_shared<NetworkResourceLoader>(), fixture.publicKey,
                                 SystemVersion::running(), fixture.server->baseUrl());
    // Shared with the callback by value: if the answer comes after the wait has given up, it is
    // written to storage that still exists and not to a finished stack frame.
    const auto result = std::make_shared<std::optional<UpdateState>>();
    checker.checkForUpdate(channel, currentVersion, installedDriver,
                           [result](UpdateState state) { *result = std::move(state); });
    // Returns as soon as the callback has stored a state, or after 60 s at the latest, in which
    // case the result is still empty.
    dispatch::waitUntil([result] { return result->has_value(); }, dispatch::Seconds(60));
    return *result;
}

std::string stateDetail(const std::optional<UpdateState>& state) {
    return state ? stateText(*state) : "state=no answer within 60 s";
}

// The signature's own refusal: a tampered archive also fails the later version check, so
// any security refusal would pass with the signature check skipped.
bool refusedBySignature(const std::optional<UpdateState>& state) {
    // The failure is read only once the state is known to be one. Kind and message must both
    // match.
    return state && state->isFailed() && state->failure().kind == UpdateFailure::Kind::security &&
           state->failure().message == AppcastUpdateChecker::signatureRefusedMessage();
}

} // namespace

void SettingsLifecycleSelfTest::checkUpdates(SelfCheckReport& report) {
    report.stepHeader("1. UPDATES — appcast parse + REAL Ed25519 signature verification", true);

    // Every offered item is signed with the first key; the second lends only its public half, to
    // the checker that is meant to distrust the feed.
    const RunKey signingKey;
    const RunKey foreignKey;
    const QByteArray payload("Tavrin 2.0 universal app bundle (pretend zip)");
    // What the feed offers must carry its own version inside the signed bytes.
    const QByteArray archive2 = releaseArchive("2", payload);
    const QByteArray archive3 = releaseArchive("3", payload);
    QByteArray tampered2 = archive2;
    // Reversing keeps the length, so the size announced in the feed still fits and the content
    // alone is wrong. The copy detaches on writing, leaving the good archive as it was.
    std::reverse(tampered2.begin(), tampered2.end());
    const QString signature2 = signingKey.signatureText(archive2);
    const QString signature3 = signingKey.signatureText(archive3);

    // Items fit the running system exactly at their minimum; the gate item never does.
    const SystemVersion system = SystemVersion::running();
    const QString fits = QStringLiteral("%1.%2").arg(system.major).arg(system.minor);
    // The checker's own feed paths, under whatever folder it is pointed at.
    const QUrl anyBase(QStringLiteral("http://127.0.0.1/"));
    // Only the path is kept, so the placeholder host plays no part: each fixture serves it under
    // its own address.
    const QString stableFeed = AppcastUpdateChecker::feedURL(UpdateChannel::stable, anyBase).path();
    const QString betaFeed = AppcastUpdateChecker::feedURL(UpdateChannel::beta, anyBase).path();

    // Takes the server because the download link contains that server's address, so the item must
    // be built anew for each fixture.
    const auto item2 = [&](const LoopbackFeedServer& server) {
        return feedItem({"2.0", "2", fits, std::nullopt, QStringLiteral("3"),
                         server.url(QStringLiteral("/Tavrin-2.0.zip")).toString(), signature2,
                         archive2.size()});
    };
    // Feed and signature are the same in each fixture made here; they differ in the key the
    // checker trusts and the bytes it downloads. That isolates the cause when one of them is
    // refused.
    const auto fixture = [&](const RunKey& key, const QByteArray& servedArchive) {
        FeedFixture f;
        f.publicKey = key.publicText();
        f.server->serve(stableFeed, feedDocument({item2(*f.server)}));
        f.server->serve(QStringLiteral("/Tavrin-2.0.zip"), servedArchive);
        return f;
    };
    FeedFixture good = fixture(signingKey, archive2);
    FeedFixture tampered = fixture(signingKey, tampered2);
    FeedFixture foreign = fixture(foreignKey, archive2);
    // Its one item asks for system 99.0, so the expected answer is up to date although version 9
    // is far newer than the installed 1.
    FeedFixture gate;
    gate.publicKey = signingKey.publicText();
    gate.server->serve(
        stableFeed,
        feedDocument({feedItem({"9.0", "9", QStringLiteral("99.0"), std::nullopt, std::nullopt,
                                gate.server->url(QStringLiteral("/Tavrin-9.0.zip")).toString(),
                                signature2, archive2.size()})}));
    gate.server->serve(QStringLiteral("/Tavrin-9.0.zip"), archive2);
    FeedFixture beta;
    beta.publicKey = signingKey.publicText();
    // Holds the beta build and the ordinary 2.0 together, so choosing the beta means ranking 3
    // above 2 and not just taking the only entry.
    const QByteArray betaDocument =
        feedDocument({feedItem({"3.0-beta", "3", fits, QStringLiteral("beta"), std::nullopt,
                                beta.server->url(QStringLiteral("/Tavrin-3.0-beta.zip")).toString(),
                                signature3, archive3.size()}),
                      item2(*beta.server)});
    beta.server->serve(betaFeed, betaDocument);
    beta.server->serve(QStringLiteral("/Tavrin-3.0-beta.zip"), archive3);
    beta.server->serve(QStringLiteral("/Tavrin-2.0.zip"), archive2);

    for (const FeedFixture* f : {&good, &tampered, &foreign, &gate, &beta})
        if (!f->server->isListening())
            report.log("   (no loopback port for a fixture feed — its checks will fail)");

    // 1-2: the parser.
    const QByteArray stableDocument = feedDocument({item2(*good.server)});
    // A feed that fails to parse becomes an empty list, which the checks below count as a failure
    // without reading an item.
    const std::vector<AppcastItem> items =
        AppcastParser::parse(stableDocument).value_or(std::vector<AppcastItem>{});
    report.check("appcast parses one item", items.size() == 1, "");
    // The emptiness test guards every access after it. The signature must also be non-empty, or a
    // failed signing would equal an absent attribute and pass.
    const bool parsedFields = !items.empty() && items[0].version == QStringLiteral("2") &&
                              items[0].shortVersion == QStringLiteral("2.0") &&
                              items[0].downloadURL &&
                              items[0].downloadURL->toString() ==
                                  good.server->url(QStringLiteral("/Tavrin-2.0.zip")).toString() &&
                              !signature2.isEmpty() && items[0].edSignature == signature2 &&
                              items[0].driverVersion == QStringLiteral("3");
    report.check("parses version + short + enclosure + signature + driver", parsedFields, "");

    // 3: a newer, correctly signed build is offered and needs the newer driver.
    const auto offered = checkOnce(good, UpdateChannel::stable, "1", QStringLiteral("2"));
    // Without an offer there is no availability to read, so one failed check with the state's text
    // stands in for the three below.
    if (!offered || !offered->isAvailable()) {
        report.check("newer build offered", false, stateDetail(offered));
    } else {
        const UpdateAvailability& a = offered->availability();
        report.check("newer build offered (2.0)", a.item.shortVersion == QStringLiteral("2.0"), "");
        report.check("signature verified", a.signatureVerified, "");
        report.check("driver update required (item v3 > installed v2)", a.requiresDriverUpdate, "");
    }

    // 4-5: refusals must come from the signature check, not from a failed fetch.
    const auto tamperedState = checkOnce(tampered, UpdateChannel::stable, "1", QStringLiteral("2"));
    // The key is right and the announced signature genuine, but it was made over the bytes before
    // they were reversed.
    report.check("tampered payload is REFUSED (not offered)", refusedBySignature(tamperedState),
                 stateDetail(tamperedState));
    // Here the archive is intact and properly signed, only not by the key this checker holds.
    const auto foreignState = checkOnce(foreign, UpdateChannel::stable, "1", QStringLiteral("2"));
    report.check("wrong signing key is REFUSED", refusedBySignature(foreignState),
                 stateDetail(foreignState));

    // 6-8.
    const auto same = checkOnce(good, UpdateChannel::stable, "2", QStringLiteral("3"));
    // The installed version equals the offered 2, so equality must not count as newer.
    report.check("equal/older version ⇒ up to date", same && same->isUpToDate(), stateDetail(same));
    const auto installed = checkOnce(good, UpdateChannel::stable, "1", QStringLiteral("3"));
    if (!installed || !installed->isAvailable())
        report.check("offer with installed driver v3", false, "");
    else
        report.check("no driver update when installed (v3) ≥ item (v3)",
                     !installed->availability().requiresDriverUpdate, "");
    const auto gated = checkOnce(gate, UpdateChannel::stable, "1", std::nullopt);
    report.check("a build needing a newer system is skipped", gated && gated->isUpToDate(),
                 stateDetail(gated));

    // 9-10: the channels.
    const auto betaState = checkOnce(beta, UpdateChannel::beta, "1", QStringLiteral("2"));
    if (!betaState || !betaState->isAvailable())
        report.check("beta channel offers a build", false, stateDetail(betaState));
    else
        report.check("beta channel offers the newest beta build (3.0)",
                     betaState->availability().item.shortVersion == QStringLiteral("3.0-beta"), "");
    const std::vector<AppcastItem> betaItems =
        AppcastParser::parse(betaDocument).value_or(std::vector<AppcastItem>{});
    const auto betaItem = std::find_if(betaItems.begin(), betaItems.end(), [](const auto& item) {
        return item.version == QStringLiteral("3");
    });
    // An item that was not found or has no channel becomes an empty string, which the check below
    // rejects. Lower case makes the comparison independent of spelling.
    const QString betaChannel =
        betaItem == betaItems.end() ? QString() : betaItem->channel.value_or(QString()).toLower();
    report.check("a beta item does not match the stable channel",
                 betaItem != betaItems.end() && !betaChannel.isEmpty() &&
                     betaChannel != QStringLiteral("stable"),
                 "");

    // 11-12: numeric, not textual, comparison.
    report.check("version compare: 1.2.10 > 1.2.9",
                 compareVersions(QStringLiteral("1.2.10"), QStringLiteral("1.2.9")) == 1, "");
    report.check("version compare: 2 > 1, not 1 > 2",
                 compareVersions(QStringLiteral("2"), QStringLiteral("1")) == 1 &&
                     compareVersions(QStringLiteral("1"), QStringLiteral("2")) != 1,
                 "");
}

// --- Step 2 ------------------------------------------------------------------------------

void SettingsLifecycleSelfTest::checkDiagnostics(SelfCheckReport& report) {
    report.stepHeader("2. DIAGNOSTICS — redaction + redacted bundle export", true);
    // Taken from the account that runs the test, so the text below contains the very values the
    // redaction has to find.
    const RedactionIdentity identity = RedactionIdentity::current();
    const QString home = identity.home;
    const QString user = identity.accountName;
    const QString email = QStringLiteral("jane.doe@example.com");
    const QString raw = QStringLiteral("Loaded from ") + home +
                        QStringLiteral("/.local/share/Tavrin, contact ") + email +
                        QStringLiteral(", user ") + user;
    const QString redacted = redactPersonalData(raw);

    // The home path must be non-empty because every string contains the empty one, which would
    // make the test meaningless. Either a tilde or a redaction token is accepted in its place.
    report.check(
        "home directory redacted",
        !home.isEmpty() && !redacted.contains(home) &&
            (redacted.contains(QLatin1Char('~')) || redacted.contains(QStringLiteral("<redacted"))),
        "");
    report.check("email redacted",
                 !redacted.contains(email) &&
                     redacted.contains(QString::fromLatin1(kRedactedEmailToken)),
                 "");
    // A name of one character or none passes without being tested. For longer ones the words
    // before the name are part of the search, so the same letters elsewhere in the text do not
    // matter.
    report.check("user name redacted",
                 user.size() <= 1 || (!redacted.contains(QStringLiteral(", user ") + user) &&
                                      redacted.contains(QString::fromLatin1(kRedactedUserToken))),
                 "");

    const QString summary =
        DiagnosticsService::reportHeader(QStringLiteral("Active output: Built-in (test)"));
    report.check("system summary names the app version + system",
                 summary.contains(QStringLiteral("App version:")) &&
                     summary.contains(QStringLiteral("System:")),
                 "");
    report.check("system summary is redacted (no raw home path)",
                 !home.isEmpty() && !summary.contains(home), "");

    // A fresh path, not yet created; the export receives it as its destination.
    const QString folder = temporaryPath(QStringLiteral("diag"));
    const auto bundle = DiagnosticsService::exportBundle(
        summary, QStringLiteral("Sessions started: 3"), std::nullopt, folder);
    if (!bundle) {
        report.check("diagnostics bundle written", false, "");
    } else {
        const QFileInfo info(*bundle);
        const bool zipped = info.suffix() == QStringLiteral("zip") && info.isFile();
        report.check("bundle is zipped", zipped, info.fileName().toStdString());
        // The three files are looked for in a folder beside the archive, named like it without the
        // four characters of its suffix. When there is no archive, the returned path is itself
        // taken as that folder.
        const QString inspect =
            zipped ? bundle->left(bundle->size() - qsizetype(qstrlen(".zip"))) : *bundle;
        for (const char* name : {"logs.txt", "system.txt", "metrics.txt"})
            report.check(std::string(name) + " present",
                         QFileInfo(inspect + QLatin1Char('/') + QLatin1String(name)).isFile(), "");
    }
    // Runs whether or not the export succeeded, so a failed one leaves nothing behind under that
    // path either.
    removeTemporaryItems({folder});
}

// --- Step 3 ------------------------------------------------------------------------------

namespace {
void writeMarker(const QString& folder, const char* name, const QByteArray& bytes) {
    (void)platform::paths::writeFileAtomically(folder + QLatin1Char('/') + QLatin1String(name),
                                               bytes, 0600);
}

bool markerExists(const QString& folder, const char* name) {
    return QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(name));
}
} // namespace

void SettingsLifecycleSelfTest::checkTelemetry(SelfCheckReport& report) {
    report.stepHeader("3. TELEMETRY — consent-gated crash/metrics with a real opt-out", true);
    // Both names come from the store's own constants, so the markers planted here are the ones it
    // looks for.
    const char* session = DiagnosticsStore::kSessionMarkerFileName;
    const char* crash = DiagnosticsStore::kCrashSignalFileName;

    const QString onFolder = temporaryPath(QStringLiteral("telemetry-on"));
    (void)QDir().mkpath(onFolder);
    // Together with the next line this imitates what a crashed session leaves behind. It must be
    // on disk before the session begins; the crash file holds one raw byte, not digits.
    writeMarker(onFolder, session, "running");
    writeMarker(onFolder, crash, QByteArray(1, char(11)));
    {
        // The inner scope ends this object before its folder is deleted at the end of the step.
        // Consent is set as callbacks, and before the session begins, because that call already
        // depends on it.
        Telemetry on(DiagnosticsStore(onFolder), false);
        on.setDiagnosticsConsent([] { return true; });
        on.setCrashReportsConsent([] { return true; });
        // Called before the new marker is written, while the one on disk still speaks for the
        // session that died.
        const bool reported = on.beginSession();
        report.check("with consent, a pending crash IS reported", reported, "");
        const ReliabilityMetrics& m = on.metrics();
        // The record is tested for presence before its kind is read.
        report.check(
            "crash counted + lastCrash recorded",
            m.crashes == 1 && m.lastCrash && m.lastCrash->kind == CrashRecord::Kind::signal, "");
        report.check("unclean exit counted", on.metrics().uncleanExits == 1, "");
        on.writeSessionMarker();
        report.check("session counted with consent", on.metrics().sessionsStarted == 1, "");
        report.check("session sentinel written", markerExists(onFolder, session), "");
        on.recordCleanShutdown();
        // Both halves matter: the counter has gone up, and with the marker gone a next start finds
        // no trace of an unclean end.
        report.check("clean shutdown counted + sentinel cleared",
                     on.metrics().cleanShutdowns == 1 && !markerExists(onFolder, session), "");
        on.recordSilenceIncident();
        on.recordAutoRecovery();
        report.check("silence + recovery counted with consent",
                     on.metrics().silenceIncidents == 1 && on.metrics().autoRecoveries == 1, "");
        // One session and one unclean exit give (1 - 1) / 1, so the detail shown is 0.00.
        const double rate = crashFreeRate(on.metrics());
        report.check("crash-free rate computed (<1 after an unclean exit)", rate < 1.0,
                     fmt::format("{:.2f}", rate));
    }

    // A separate folder, so the metrics gathered with consent cannot appear in the run without it.
    const QString offFolder = temporaryPath(QStringLiteral("telemetry-off"));
    (void)QDir().mkpath(offFolder);
    writeMarker(offFolder, crash, QByteArray(1, char(6)));
    {
        Telemetry off(DiagnosticsStore(offFolder), false);
        off.setDiagnosticsConsent([] { return false; });
        off.setCrashReportsConsent([] { return false; });
        // The session begins inside this check, so the two after it depend on its having run
        // first.
        report.check("opt-out SUPPRESSES the crash report", !off.beginSession(), "");
        report.check("opt-out records no metrics", off.metrics() == ReliabilityMetrics{}, "");
        // The marker has to go even though nothing is reported, so that giving consent later does
        // not bring up a crash from before.
        report.check("opt-out discards the crash marker", !markerExists(offFolder, crash), "");
        off.recordSilenceIncident();
        report.check("no silence counted without consent", off.metrics().silenceIncidents == 0, "");
    }
    removeTemporaryItems({offFolder, onFolder});
}

} // namespace tavrin::selfcheck

/*
 * Exercises the plug-in installer and the host above it on real files: copies of a test LV2
 * bundle, altered per case, in temporary folders. Installing takes two steps: plan() inspects a
 * bundle and throws a PlanError when it refuses, then install() copies what a plan describes, so a
 * bundle can change between them. Host tests run the same installer behind installPlugin(), whose
 * answer reaches the callback only when the test pumps a virtual-time scheduler. Discovery tests
 * skip the installer and scan a folder directly. Helpers at the top build the Turtle texts, some
 * of them malformed on purpose.
 */
#include "features/pluginhost/AUPluginInstaller.h"

#include "Lv2TestPlugins.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostEffect.h"
#include "platform/log/Log.h"
#include "state/NameLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavrin;
using Kind = AUPluginInstaller::PlanError::Kind;
using tavrin::test::testBundle;
namespace dispatch = tavrin::platform::dispatch;

namespace {

// On its own this is a manifest that parses but declares nothing, and one case below uses it that
// way.
constexpr const char* kManifestHead = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// `plugin` is only the part after '#', while `binary` and `seeAlso` become relative IRIs that
// resolve against the bundle's folder. A value such as "../plugins.ttl" therefore names a file
// beside the bundle.
QString manifestFor(const char* plugin, const char* binary, const char* seeAlso) {
    return QString(kManifestHead) +
           QString("<urn:tavrin:test#%1> a lv2:Plugin ; lv2:binary <%2> ; rdfs:seeAlso <%3> .\n")
               .arg(plugin, binary, seeAlso);
}

// The test bundle's stereo gain, described with the given port indexes (two inputs, then
// two outputs, then any further control inputs).
QByteArray gainWithPortIndexes(const std::vector<const char*>& indexes) {
    QByteArray ttl = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                     "<urn:tavrin:test#gain> a lv2:Plugin , lv2:AmplifierPlugin ;\n"
                     "    lv2:port ";
    // The type follows from the position in the list, not from the index text, so a port keeps its
    // direction however odd its index is.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const char* type = i < 2   ? "lv2:AudioPort , lv2:InputPort"
                           : i < 4 ? "lv2:AudioPort , lv2:OutputPort"
                                   : "lv2:ControlPort , lv2:InputPort";
        // The index is pasted in as raw Turtle, so a caller can pass an out-of-range number or a
        // typed literal. Symbols count positions instead: {"0", "1", "2", "3", "3"} still gives p0
        // to p4, and the repeated index is the one thing wrong.
        ttl += QByteArray(i > 0 ? " , " : "") + "[ a " + type + " ; lv2:index " + indexes[i] +
               " ; lv2:symbol \"p" + QByteArray::number(qulonglong(i)) + "\" ; lv2:name \"p\" ]";
    }
    return ttl + " .\n";
}

// A bundle's manifest that also declares an LV2 extension whose description is `seeAlso`.
QString manifestWithExtension(const char* seeAlso) {
    // The plug-in's own entry stays valid, so a refusal can only come from the extension's line.
    return manifestFor("gain", "tavrin_test_plugins.so", "plugins.ttl") +
           QString("<urn:tavrin:test#spec> a lv2:Specification ; rdfs:seeAlso <%1> .\n")
               .arg(seeAlso);
}

// Every bracket opened is closed again, and the whole is just 180,000 bytes (30,000 times 4, plus
// 30,000 times 2): the depth is what is extreme, not the length.
const QByteArray kDeep = QByteArray("[ a ").repeated(30000) + QByteArray("] ").repeated(30000);

// Creates missing parent folders, so a file in a folder that does not exist yet takes one call. A
// failed ASSERT returns from this helper only: the test is marked failed but runs on. The file is
// flushed and closed when `f` goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class AUPluginInstallerTest : public ::testing::Test {
protected:
    // A copy of the test bundle under `name`, with its manifest replaced when given.
    QString bundle(const QString& name, const QString& manifest = {}) {
        const QString dir = picks.path() + "/" + name;
        QDir().mkpath(dir);
        // QFile::copy does not overwrite, so a second call with the same name would keep the
        // earlier files. Cases sharing one picks folder need distinct names.
        for (const char* file : {"plugins.ttl", "tavrin_test_plugins.so", "manifest.ttl"})
            QFile::copy(testBundle() + "/" + file, dir + "/" + file);
        // An empty string counts as "not given" and keeps the original manifest. The original has
        // to be removed first only because it was copied above with the rest.
        if (!manifest.isEmpty()) {
            QFile::remove(dir + "/manifest.ttl");
            writeFile(dir + "/manifest.ttl", manifest.toUtf8());
        }
        return dir;
    }

    // Holds the bundles as a user would pick them, and also the files that bundles try to reach
    // through "..".
    QTemporaryDir picks;
    QTemporaryDir home;
    // Members initialise in declaration order: `home` must come before this path, and this path
    // before the installer that takes it. The folder itself is not created here, which lets a test
    // check that planning leaves it absent.
    QString destination = home.path() + "/.lv2";
    AUPluginInstaller installer{destination};
};

} // namespace

TEST_F(AUPluginInstallerTest, RefusesWhatIsNotASafeEffectBundle) {
    // `make` is a function so that each bundle is built inside the loop, under its own trace.
    // `detail` must match exactly, while `sentencePart` need only occur in the message.
    struct Case {
        const char* name;
        std::function<QString()> make;
        Kind kind;
        const char* detail;
        const char* sentencePart;
    };
    const Case cases[] = {
        {"wrong extension", [&] { return bundle("Reverb.vst3"); }, Kind::notABundle, "vst3",
         ".vst3 isn’t an LV2 plug-in"},
        {"no extension", [&] { return bundle("Reverb"); }, Kind::notABundle, "",
         "This file isn’t an LV2 plug-in"},
        {"no manifest",
         [&] {
             const QString dir = bundle("NoManifest.lv2");
             QFile::remove(dir + "/manifest.ttl");
             return dir;
         },
         Kind::unreadableBundle, "", "no readable manifest.ttl"},
        {"symlink inside",
         [&] {
             const QString dir = bundle("Linked.lv2");
             // The expected detail is the link's name within the bundle, not the target it points
             // to.
             QFile::link("/etc/passwd", dir + "/presets.ttl");
             return dir;
         },
         Kind::symbolicLink, "presets.ttl", "symbolic link"},
        {"binary outside via ..",
         [&] {
             // A real binary is put where "../" leads, so the refusal must come from the location
             // and cannot be mistaken for a missing file.
             QFile::copy(testBundle() + "/tavrin_test_plugins.so",
                         picks.path() + "/tavrin_test_plugins.so");
             return bundle("Escape.lv2",
                           manifestFor("gain", "../tavrin_test_plugins.so", "plugins.ttl"));
         },
         Kind::fileOutsideBundle, "../tavrin_test_plugins.so", "outside itself"},
        {"data outside via ..",
         [&] {
             QFile::copy(testBundle() + "/plugins.ttl", picks.path() + "/plugins.ttl");
             return bundle("Data.lv2",
                           manifestFor("gain", "tavrin_test_plugins.so", "../plugins.ttl"));
         },
         Kind::fileOutsideBundle, "../plugins.ttl", "outside itself"},
        {"not an effect",
         [&] {
             // With the tone generator as its sole plug-in the bundle offers no effect, and the
             // detail carries the plug-in's class. The same generator beside effects does not
             // block a bundle, as the valid plan below shows.
             return bundle("Tone.lv2",
                           manifestFor("tone", "tavrin_test_plugins.so", "plugins.ttl"));
         },
         Kind::notAnEffect, "Generator", "This plug-in is “Generator”, not an effect."},
        {"declares nothing", [&] { return bundle("Empty.lv2", QString(kManifestHead)); },
         Kind::declaresNoPlugin, "", "doesn’t declare"},
        {"dynamic manifest",
         [&] {
             return bundle("Dyn.lv2",
                           QString(kManifestHead) +
                               "<urn:x> a <http://lv2plug.in/ns/ext/dynmanifest#DynManifest> ; "
                               "lv2:binary <tavrin_test_plugins.so> .\n");
         },
         Kind::dynamicManifest, "", "dynamic manifest"},
        // 30,000 nested blank nodes once overflowed the Turtle library's stack.
        {"deeply nested manifest",
         [&] {
             QString nested = QString(kManifestHead) + "<urn:x> rdfs:comment ";
             nested += QString("[ a ").repeated(30000) + QString("] ").repeated(30000) + ".\n";
             return bundle("Nested.lv2", nested);
         },
         Kind::unsafeDescription, "manifest.ttl", "nested too deeply"},
        {"nested data file",
         [&] {
             const QString dir = bundle("NestedData.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // The parentheses are never closed, yet the expected reason is the depth. The
             // manifest is untouched, so the check has to reach the data file it refers to.
             writeFile(dir + "/plugins.ttl",
                       QByteArray("<urn:x> <urn:p> ") + QByteArray("( ").repeated(10000) + ".\n");
             return dir;
         },
         Kind::unsafeDescription, "plugins.ttl", "nested too deeply"},
        // A FIFO is never opened: outside, it is refused by its path; inside, by its type.
        {"data FIFO outside",
         [&] {
             ::mkfifo(QFile::encodeName(picks.path() + "/fifo.ttl").constData(), 0600);
             return bundle("Fifo.lv2",
                           manifestFor("gain", "tavrin_test_plugins.so", "../fifo.ttl"));
         },
         Kind::fileOutsideBundle, "../fifo.ttl", "outside itself"},
        {"data FIFO inside",
         [&] {
             const QString dir = bundle("FifoInside.lv2");
             // mkfifo fails on a path that already exists, so the copied file has to go first.
             QFile::remove(dir + "/plugins.ttl");
             ::mkfifo(QFile::encodeName(dir + "/plugins.ttl").constData(), 0600);
             return dir;
         },
         Kind::unsafeDescription, "plugins.ttl", "too large, nested too deeply"},
        // An escaped '#' is part of a name, not a comment: the nesting after it counts.
        {"nesting hidden behind an escaped #",
         [&] {
             // The C++ "\\#" writes \# into the Turtle text. A scanner that took it for a comment
             // would skip the rest of the line and count none of the 30,000 levels.
             return bundle("Hash.lv2", QString(kManifestHead) + "@prefix ex: <urn:ex#> .\n" +
                                           "<urn:x> ex:p\\# " + QString::fromUtf8(kDeep) + ".\n");
         },
         Kind::unsafeDescription, "manifest.ttl", "nested too deeply"},
        // An escaped ')' closes nothing: a data file cannot lower its depth with it.
        {"nesting lowered by escaped )",
         [&] {
             const QString dir = bundle("Paren.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // Each repeat opens one '[' and holds one escaped ')'. Counting that as a closer
             // would bring the depth back to zero every time, while the real depth climbs to
             // 30,000.
             writeFile(dir + "/plugins.ttl", "@prefix ex: <urn:ex#> .\n<urn:x> ex:p " +
                                                 QByteArray("[ ex:p\\) ").repeated(30000) + ".\n");
             return dir;
         },
         Kind::unsafeDescription, "plugins.ttl", "nested too deeply"},
        {"port index 4294967295",
         [&] {
             const QString dir = bundle("Index32.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // The index is 2^32 - 1, which would turn into -1 in a signed 32-bit integer. Here
             // the detail is the file's name; for the gap and the duplicate below it is the
             // plug-in's URI.
             writeFile(dir + "/plugins.ttl", gainWithPortIndexes({"0", "1", "2", "4294967295"}));
             return dir;
         },
         Kind::portIndexes, "plugins.ttl", "numbers its plug-in’s ports"},
        {"negative port index",
         [&] {
             const QString dir = bundle("IndexNeg.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // One below the smallest signed 32-bit value, so narrowing it would wrap round to
             // 2147483647.
             writeFile(dir + "/plugins.ttl", gainWithPortIndexes({"0", "1", "2", "-2147483649"}));
             return dir;
         },
         Kind::portIndexes, "plugins.ttl", "numbers its plug-in’s ports"},
        {"port index 2147483647 as a typed literal",
         [&] {
             const QString dir = bundle("IndexBig.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // This value still fits a signed 32-bit integer, so an overflow check alone would let
             // it through. Being quoted and typed, it would also slip past a check that looks for
             // bare numbers only.
             writeFile(dir + "/plugins.ttl",
                       gainWithPortIndexes(
                           {"0", "1", "2",
                            "\"2147483647\"^^<http://www.w3.org/2001/XMLSchema#integer>"}));
             return dir;
         },
         Kind::portIndexes, "plugins.ttl", "numbers its plug-in’s ports"},
        {"port indexes with a gap",
         [&] {
             const QString dir = bundle("IndexGap.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // Five ports have to use 0 to 4; here 4 is missing and 9 lies beyond the count.
             writeFile(dir + "/plugins.ttl", gainWithPortIndexes({"0", "1", "2", "3", "9"}));
             return dir;
         },
         Kind::portIndexes, "urn:tavrin:test#gain", "numbers its plug-in’s ports"},
        {"two ports on one index",
         [&] {
             const QString dir = bundle("IndexTwice.lv2");
             QFile::remove(dir + "/plugins.ttl");
             // Each index is within range on its own: five ports share four numbers, so index 4 is
             // left without a port.
             writeFile(dir + "/plugins.ttl", gainWithPortIndexes({"0", "1", "2", "3", "3"}));
             return dir;
         },
         Kind::portIndexes, "urn:tavrin:test#gain", "numbers its plug-in’s ports"},
        // An extension's description is read by every later scan: a FIFO there would
        // hang it, so it is refused like a plug-in's.
        {"extension description FIFO outside",
         [&] {
             ::mkfifo(QFile::encodeName(picks.path() + "/spec.ttl").constData(), 0600);
             return bundle("Spec.lv2", manifestWithExtension("../spec.ttl"));
         },
         Kind::fileOutsideBundle, "../spec.ttl", "outside itself"},
        {"extension description nested inside",
         [&] {
             const QString dir = bundle("SpecNested.lv2", manifestWithExtension("spec.ttl"));
             writeFile(dir + "/spec.ttl", "<urn:x> <urn:p> " + kDeep + ".\n");
             return dir;
         },
         Kind::unsafeDescription, "spec.ttl", "nested too deeply"},
        {"a file named under any predicate",
         [&] {
             // Neither the subject nor the predicate has anything to do with plug-ins, and no such
             // file is created here: the path alone is enough for a refusal.
             return bundle("Named.lv2",
                           manifestFor("gain", "tavrin_test_plugins.so", "plugins.ttl") +
                               "<urn:x> <urn:anything> <../../elsewhere.ttl> .\n");
         },
         Kind::fileOutsideBundle, "../../elsewhere.ttl", "outside itself"},
        {"sparse giant",
         [&] {
             const QString dir = bundle("Sparse.lv2");
             QFile giant(dir + "/giant.bin");
             giant.open(QIODevice::WriteOnly);
             // Setting the size without writing data keeps the test quick. The limit has to go by
             // the file's length, not by the disk space it uses.
             giant.resize(AUPluginInstaller::kMaxBundleBytes + 1); // a few blocks on disk
             return dir;
         },
         Kind::tooLarge, "", "larger than Tavrin installs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        try {
            // Returning normally is the failure here. An exception of another type is not caught
            // below and fails the whole test.
            installer.plan(path);
            ADD_FAILURE() << "planned";
        } catch (const AUPluginInstaller::PlanError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.detail(), QString::fromUtf8(c.detail));
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.sentencePart)))
                << e.what();
        }
    }
    EXPECT_FALSE(QDir(destination).exists()); // planning never writes
}

TEST_F(AUPluginInstallerTest, PlansAValidBundleWithItsEffects) {
    // The extension is matched whatever its case. The installed folder keeps the spelling
    // "Suite.LV2", and the display name drops it.
    const QString source = bundle("Suite.LV2");
    const auto plan = installer.plan(source);
    // The temporary folder's own path may run through a symbolic link, so the comparison uses the
    // resolved path.
    EXPECT_EQ(plan.sourcePath, QFileInfo(source).canonicalFilePath());
    EXPECT_EQ(plan.destinationPath, destination + "/Suite.LV2");
    EXPECT_EQ(plan.displayName, "Suite");
    EXPECT_FALSE(plan.replacesExisting);
    std::vector<QString> uris;
    for (const auto& d : plan.declaredEffects)
        uris.push_back(d.uri);
    EXPECT_EQ(uris.size(), 11u); // every fixture but the tone generator
    EXPECT_EQ(std::count(uris.begin(), uris.end(), "urn:tavrin:test#tone"), 0);
}

TEST_F(AUPluginInstallerTest, InstallsThroughStagingAndReplacesAtomically) {
    const QString source = bundle("Suite.lv2");
    const auto first = installer.plan(source);
    EXPECT_EQ(installer.install(first), destination + "/Suite.lv2");
    EXPECT_TRUE(QFile::exists(destination + "/Suite.lv2/tavrin_test_plugins.so"));

    // A leftover from an interrupted attempt and a file only the old copy has.
    writeFile(destination + "/.Suite.lv2.installing/partial", "x");
    // Tells a replacement from a merge: copying over the old folder would leave this file behind.
    writeFile(destination + "/Suite.lv2/old-only.ttl", "old");
    // Whether something is being replaced is recorded in the plan, so the first plan, made before
    // anything was installed, cannot serve again.
    const auto second = installer.plan(source);
    EXPECT_TRUE(second.replacesExisting);
    installer.install(second);
    EXPECT_FALSE(QFile::exists(destination + "/Suite.lv2/old-only.ttl"));
    EXPECT_TRUE(QFile::exists(destination + "/Suite.lv2/manifest.ttl"));
    // Hidden entries are listed on purpose: the staging folder starts with a dot and would
    // otherwise go unnoticed.
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Suite.lv2"});

    try {
        // Source and destination are now the same folder, and replacing it would mean replacing
        // the very files being copied.
        installer.plan(destination + "/Suite.lv2");
        ADD_FAILURE() << "planned the installed bundle";
    } catch (const AUPluginInstaller::PlanError& e) {
        EXPECT_EQ(e.kind(), Kind::alreadyInPlace);
    }
}

// The bundle grew after it was planned: the copy stops at the cap and leaves no hidden
// staging folder behind.
TEST_F(AUPluginInstallerTest, ACopyOverTheCapFailsAndLeavesNothingBehind) {
    const QString source = bundle("Growing.lv2");
    // Planning has to come before the file grows, or plan() would refuse the bundle and the copy's
    // own limit would go untested.
    const auto plan = installer.plan(source);
    {
        QFile giant(source + "/giant.bin");
        ASSERT_TRUE(giant.open(QIODevice::WriteOnly));
        ASSERT_TRUE(giant.resize(AUPluginInstaller::kMaxBundleBytes + 1));
    }
    try {
        installer.install(plan);
        ADD_FAILURE() << "installed";
    } catch (const UserFacingError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("larger than Tavrin installs"))
            << e.what();
    }
    // A folder that does not exist also lists as empty, so this holds whether or not the failed
    // install created the destination.
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

TEST_F(AUPluginInstallerTest, ReplacingAnInstalledLinkLeavesWhatItPointsAtAlone) {
    const QString elsewhere = bundle("Elsewhere.lv2");
    QDir().mkpath(destination);
    // The installed entry is a link to a complete bundle. Removing the old copy through the link
    // would empty that bundle, which the last check would show.
    QFile::link(elsewhere, destination + "/Suite.lv2");
    installer.install(installer.plan(bundle("Suite.lv2")));
    EXPECT_FALSE(QFileInfo(destination + "/Suite.lv2").isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere + "/manifest.ttl"));
}

TEST_F(AUPluginInstallerTest, HostInstallsAsksBeforeReplacingAndNeverAddsToTheChain) {
    dispatch::VirtualTimeScheduler scheduler;
    auto stage = std::make_shared<AUHostEffect>(&scheduler, [](const std::string&) {});
    // The host gets the installer's destination as its plug-in folder, so what is installed there
    // is what it can find and offer.
    AUHost host(stage,
                {{destination}, home.path() + "/files", &scheduler, home.path() + "/restoring"});
    const QString source = bundle("Suite.lv2");

    // Starts an install and pumps the scheduler until the callback has run; an empty result means
    // that 30 seconds of real time passed. The deadline needs the real clock because nothing
    // advances the virtual one here.
    const auto installAndWait = [&](bool replacing) {
        std::optional<AUHost::InstallOutcome> outcome;
        host.installPlugin(source, replacing, installer,
                           [&](AUHost::InstallOutcome o) { outcome = std::move(o); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!outcome && std::chrono::steady_clock::now() < deadline) {
            scheduler.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return outcome;
    };
    const auto installed = installAndWait(false);
    ASSERT_TRUE(installed);
    ASSERT_EQ(installed->kind, AUHost::InstallOutcome::Kind::installed)
        << installed->message.toStdString();
    EXPECT_EQ(installed->components.size(), 11u);
    // The eleven effects are only offered in the outcome; the chain stays empty until add() is
    // called.
    EXPECT_TRUE(host.hosted().empty());

    // The same request without permission to replace is answered with a question, not a failure,
    // and carries the name to ask about.
    const auto again = installAndWait(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, AUHost::InstallOutcome::Kind::needsReplaceConfirmation);
    EXPECT_EQ(again->name, "Suite");

    // Replacing a bundle whose effect is in the chain reloads that unit instead of
    // offering it again.
    host.add(installed->components.front().id);
    // The order matters: the plug-in thread has to finish first, so that what it leaves for the
    // scheduler is there to run.
    host.waitForPluginThread();
    scheduler.runPending();
    const auto replaced = installAndWait(true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->kind, AUHost::InstallOutcome::Kind::installed);
    // The eleven effects split into one already in the chain and ten still on offer.
    EXPECT_EQ(replaced->alreadyHosted.size(), 1u);
    EXPECT_EQ(replaced->components.size(), 10u);
    host.waitForPluginThread(); // the unit is made again from the new bundle there
    scheduler.runPending();
    EXPECT_EQ(host.hosted().size(), 1u);
    EXPECT_EQ(host.hosted()[0]->availability(), HostedAU::Availability::ready);
}

// Discovery skips each bundle the Turtle library could not read safely (and could not
// finish reading: a FIFO outside), says so in the log, and still lists the good ones.
TEST_F(AUPluginInstallerTest, DiscoverySkipsUnsafeBundlesWithALogLine) {
    QTemporaryDir folder;
    // Places a copy of the test bundle straight into the scanned folder, as if put there by hand.
    // With a null `file` the copy stays intact; otherwise that one file is replaced by `bytes`.
    const auto make = [&](const char* name, const char* file, const QByteArray& bytes) {
        const QString dir = folder.path() + "/" + name;
        QDir().mkpath(dir);
        for (const char* f : {"plugins.ttl", "tavrin_test_plugins.so", "manifest.ttl"})
            QFile::copy(testBundle() + "/" + f, dir + "/" + f);
        if (file != nullptr) {
            QFile::remove(dir + "/" + file);
            writeFile(dir + "/" + file, bytes);
        }
    };
    ::mkfifo(QFile::encodeName(folder.path() + "/outside.ttl").constData(), 0600);
    make("Good.lv2", nullptr, {});
    make("Nested.lv2", "plugins.ttl",
         "<urn:x> <urn:p> " + QByteArray("[ a ").repeated(30000) + ".\n");
    make("Hash.lv2", "plugins.ttl",
         "@prefix ex: <urn:ex#> .\n<urn:x> ex:p\\# " + QByteArray("( ").repeated(30000) + ".\n");
    make("Index.lv2", "plugins.ttl", gainWithPortIndexes({"0", "1", "2", "4294967295"}));
    // Resolves to the FIFO beside the bundles. Reading it would block for want of a writer, so
    // this test would hang instead of failing.
    make("Spec.lv2", "manifest.ttl", manifestWithExtension("../outside.ttl").toUtf8());

    // The sink has to exist before the scan, or the lines logged during it would be missed.
    platform::log::CapturingSink log;
    const auto found = AUHost::discoverEffectComponents({folder.path()});
    EXPECT_FALSE(found.empty());
    const auto lines = log.messages("au-discovery");
    for (const char* skipped : {"Nested.lv2", "Hash.lv2", "Index.lv2", "Spec.lv2"}) {
        SCOPED_TRACE(skipped);
        // rfind with position 0 can match only at the start of the line, so this is a "starts
        // with" test that includes the bundle's full path.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("Skipped the LV2 bundle " +
                                  (folder.path() + "/" + skipped).toStdString(),
                              0) == 0;
        })) << ::testing::PrintToString(lines);
    }
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("Good.lv2") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

// A bundle's description may name its plug-in with a hundred thousand characters: the
// name is cut where it enters, as every name from a file.
TEST_F(AUPluginInstallerTest, APluginsNameFromItsBundleIsBounded) {
    QTemporaryDir folder;
    const QString dir = folder.path() + "/Long.lv2";
    QDir().mkpath(dir);
    // plugins.ttl is left out because an altered version of it is written below.
    for (const char* f : {"tavrin_test_plugins.so", "manifest.ttl"})
        QFile::copy(testBundle() + "/" + f, dir + "/" + f);
    QFile original(testBundle() + "/plugins.ttl");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray description = original.readAll();
    // Guards the replacement below, which would silently change nothing if the fixture's wording
    // were different.
    ASSERT_TRUE(description.contains("doap:name \"Test Gain\""));
    description.replace("doap:name \"Test Gain\"",
                        "doap:name \"" + QByteArray(100'000, 'G') + "\"");
    writeFile(dir + "/plugins.ttl", description);
    const auto found = AUHost::discoverEffectComponents({folder.path()});
    // Looked up by URI, since the name is the very thing that was changed.
    const auto gain = std::find_if(found.begin(), found.end(), [](const AUComponentInfo& info) {
        return info.id.uri == QStringLiteral("urn:tavrin:test#gain");
    });
    ASSERT_NE(gain, found.end());
    // Exactly kMaxNameLength letters remain: the name is shortened without a mark, and the plug-in
    // is still listed.
    EXPECT_EQ(gain->id.name, QString(kMaxNameLength, u'G'));
}

// An install that cannot finish (here: another install holds the destination) is answered
// once its time limit has passed, exactly once: the late result of the work is dropped.
TEST_F(AUPluginInstallerTest, AnInstallThatCannotFinishIsAnsweredWithinItsTimeLimit) {
    dispatch::VirtualTimeScheduler scheduler;
    auto stage = std::make_shared<AUHostEffect>(&scheduler, [](const std::string&) {});
    AUHost host(stage,
                {{destination}, home.path() + "/files", &scheduler, home.path() + "/restoring"});
    ASSERT_TRUE(QDir().mkpath(destination));
    const int held = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, so it also holds off another open of the
    // same folder within this process. That is how the test stands in for a second installer.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // A list, not a single value, so that a second answer would show.
    std::vector<AUHost::InstallOutcome> answers;
    host.installPlugin(bundle("Stuck.lv2"), false, installer,
                       [&](AUHost::InstallOutcome o) { answers.push_back(std::move(o)); });
    scheduler.runPending();
    EXPECT_TRUE(answers.empty());
    // Moves virtual time to the limit at once, with no real waiting. The expected sentence spells
    // out 120 seconds, so changing the constant means changing that text too.
    scheduler.advance(dispatch::Seconds(AUHost::kInstallTimeLimit));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, AUHost::InstallOutcome::Kind::failed);
    EXPECT_EQ(answers[0].message, QStringLiteral("Installing “Stuck” didn’t finish within 120 "
                                                 "seconds, so Tavrin stopped waiting for it."));

    // The work goes on and ends; nobody hears of it a second time.
    const std::size_t waiting = scheduler.pendingCount();
    ::close(held);
    // The loop only watches the queue and runs nothing. `waiting` was taken before the lock was
    // released, so a higher count means that the worker has posted its result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scheduler.pendingCount() == waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(scheduler.pendingCount(), waiting) << "the work's own result never arrived";
    // Runs the late result, which has to be dropped here. The bundle is in place all the same,
    // because the time limit ends the waiting and not the work.
    scheduler.runPending();
    EXPECT_TRUE(QFileInfo::exists(destination + "/Stuck.lv2"));
    EXPECT_EQ(answers.size(), 1u);
}

#include "Lv2TestPlugins.h"
#include "features/pluginhost/AUHost.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tavrin;
using tavrin::test::testContext;
using tavrin::test::testPluginFolders;
using tavrin::test::testPluginUri;

namespace {

class Lv2PluginInstanceTest : public ::testing::Test {
protected:
    std::unique_ptr<Lv2PluginInstance> make(const char* name, double rate = 48000.0) {
        QString why;
        auto instance = Lv2PluginInstance::create(context, testPluginUri(name), rate, &why);
        EXPECT_TRUE(instance) << why.toStdString();
        if (instance) {
            EXPECT_EQ(instance->setUp(rate, 1024), 0);
        }
        return instance;
    }

    // Renders one block of constant left/right values; returns the first output frame.
    static std::pair<float, float> renderOnce(Lv2PluginInstance& p, float l, float r,
                                              int frames = 256) {
        std::vector<float> left(std::size_t(frames), l), right(std::size_t(frames), r);
        EXPECT_EQ(p.render(left.data(), right.data(), frames), 0);
        return {left[std::size_t(frames - 1)], right[std::size_t(frames - 1)]};
    }

    QTemporaryDir files;
    Lv2PluginInstance::Context context = testContext(files.path());
};

} // namespace

TEST(Lv2DiscoveryTest, ListsOnlyHostableEffectsWithTheirUris) {
    const auto found = AUHost::discoverEffectComponents(testPluginFolders());
    QStringList uris;
    for (const auto& info : found)
        uris << info.id.uri;
    // The tone generator has no audio input: it is not an effect.
    EXPECT_FALSE(uris.contains(testPluginUri("tone")));
    for (const char* name :
         {"gain", "mono", "latency", "state", "worker", "nan", "slow", "filter", "monostate"})
        EXPECT_TRUE(uris.contains(testPluginUri(name))) << name;
    const auto gain = std::find_if(found.begin(), found.end(),
                                   [](const auto& i) { return i.id.uri == testPluginUri("gain"); });
    ASSERT_NE(gain, found.end());
    EXPECT_EQ(gain->id.name, "Test Gain");
    EXPECT_EQ(gain->id.manufacturerName, "Tavrin Tests");
    EXPECT_EQ(gain->className, "Amplifier");
    EXPECT_EQ(gain->audioInputs, 2);
    // Same author: ordered by name.
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_LT(found[i - 1].id.name.toCaseFolded(), found[i].id.name.toCaseFolded());
}

TEST_F(Lv2PluginInstanceTest, RefusesUnknownAndNonEffectPluginsWithASentence) {
    struct Case {
        const char* name;
        const char* sentencePart;
    } cases[] = {{"nothing-here", "isn’t installed"}, {"tone", "isn’t an effect"}};
    for (const auto& c : cases) {
        QString why;
        EXPECT_FALSE(Lv2PluginInstance::create(context, testPluginUri(c.name), 48000, &why));
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.sentencePart))) << why.toStdString();
    }
}

TEST_F(Lv2PluginInstanceTest, StereoAndDualMonoApplyTheirControls) {
    auto stereo = make("gain");
    ASSERT_TRUE(stereo);
    ASSERT_TRUE(stereo->setControl("gain", 2.0f));
    EXPECT_EQ(renderOnce(*stereo, 0.25f, -0.5f), std::make_pair(0.5f, -1.0f));

    // A mono plug-in runs as two instances: each channel keeps its own signal.
    auto mono = make("mono");
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->facts().layout, Lv2Layout::dualMono);
    mono->setControl("gain", 3.0f);
    EXPECT_EQ(renderOnce(*mono, 0.25f, -0.125f), std::make_pair(0.75f, -0.375f));
    EXPECT_FALSE(mono->setControl("no-such-port", 1.0f));
}

TEST_F(Lv2PluginInstanceTest, ReportsLatencyFromItsLatencyPort) {
    auto p = make("latency", 48000.0);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->latencySeconds(), 64.0 / 48000.0);
}

TEST_F(Lv2PluginInstanceTest, StateRoundTripsThroughTextIntoAnotherInstance) {
    auto a = make("state");
    ASSERT_TRUE(a);
    renderOnce(*a, 1.0f, 1.0f); // level 1 → 0.5
    renderOnce(*a, 1.0f, 1.0f); // 0.5 → 0.25
    const auto saved = a->saveState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f).first, 0.25f);

    auto b = make("state");
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->restoreState(*saved));
    EXPECT_EQ(renderOnce(*b, 1.0f, 1.0f).first, 0.25f);
    // Into the same instance, whose level has moved on since.
    ASSERT_TRUE(a->restoreState(*saved));
    EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f).first, 0.25f);

    auto gain = make("gain");
    EXPECT_FALSE(gain->restoreState(*saved)); // another plug-in's state
    EXPECT_FALSE(gain->restoreState("not turtle at all {"));
}

// State from a preset or from state.json that would crash a reader that trusts it is
// refused, with a reason, and the instance keeps its own state. Each of these once crashed
// the restore (no preset subject; a type written as a literal; a list node with two
// heads; an event whose statement holds a relative IRI) or overflowed its stack (nesting).
TEST_F(Lv2PluginInstanceTest, HostileStateIsRefusedAndTheInstanceKeepsItsOwn) {
    auto a = make("state");
    renderOnce(*a, 1.0f, 1.0f); // level 1 → 0.5
    const auto saved = a->saveState();
    ASSERT_TRUE(saved);
    const QByteArray deep = QByteArray("[ <x:p> ").repeated(30000);
    auto mono = make("monostate");
    const QByteArray side = QJsonDocument::fromJson(*mono->saveState())
                                .object()
                                .begin()
                                ->toArray()[0]
                                .toString()
                                .toUtf8();
    const QByteArray atoms = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                             "<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#state> ;\n"
                             "    state:state [ <urn:tavrin:test#level> 0.75 ; <urn:x:k> ";
    // Files a state may not hand the plug-in, though it names them as a path may.
    const QByteArray fifo = QFile::encodeName(files.filePath("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QTemporaryDir elsewhere;
    const QByteArray outside = QFile::encodeName(elsewhere.filePath("file"));
    QFile(elsewhere.filePath("file")).open(QIODevice::WriteOnly);
    struct Case {
        const char* what;
        QByteArray record;
        Lv2PluginInstance* into;
    } cases[] = {
        {"no preset subject", "<x:a> <x:b> <x:c> .", a.get()},
        {"a subject of another type", "<x:a> a <x:Preset> .", a.get()},
        {"nested 30,000 deep", "<x:a> <x:b> " + deep + ".", a.get()},
        {"a cycle of labelled blank nodes",
         *saved + "<urn:tavrin:plugin-state> <http://lv2plug.in/ns/ext/state#state> _:a .\n"
                  "_:a <x:p> _:a .",
         a.get()},
        {"a vector without a child type", atoms + "[ a atom:Vector ; rdf:value ( 1 2 ) ] ] .\n",
         a.get()},
        {"nesting behind an escaped #", *saved + "@prefix ex: <x:> .\nex:a ex:p\\# " + deep + ".",
         a.get()},
        {"a type written as a literal",
         atoms + "[ a \"http://lv2plug.in/ns/ext/atom#Vector\" ; rdf:value ( 1 2 ) ] ] .\n",
         a.get()},
        {"a list node with two heads",
         atoms + "[ a atom:Tuple ; rdf:value _:l ] ] .\n"
                 "_:l rdf:first 1 , [ a atom:Vector ] ; rdf:rest rdf:nil .\n",
         a.get()},
        {"an event whose statement holds a relative IRI",
         atoms + "[ a atom:Sequence ; rdf:value ( _:e ) ] ] .\n_:e <urn:p> <rel> ; rdf:value 1 .\n",
         a.get()},
        {"a FIFO in the plug-in's own folder", atoms + "\"" + fifo + "\"^^atom:Path ] .\n",
         a.get()},
        {"a device, deep in a tuple",
         atoms + "[ a atom:Tuple ; rdf:value ( 1 <file:///dev/zero> ) ] ] .\n", a.get()},
        {"a file outside the allowed folders", atoms + "\"" + outside + "\"^^atom:Path ] .\n",
         a.get()},
        {"a dual-mono side without a preset",
         QJsonDocument(QJsonObject{{"dualMonoStates",
                                    QJsonArray{QString::fromUtf8(side), "<x:a> <x:b> <x:c> ."}}})
             .toJson(),
         mono.get()},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_FALSE(c.into->restoreState(c.record, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
    EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f).first, 0.5f);
    ASSERT_TRUE(a->restoreState(*saved)); // a good state still restores
    // A file in its own folder, or in its bundle (a sample it ships), is one it may have.
    QFile(files.filePath("sample.wav")).open(QIODevice::WriteOnly);
    for (const QString& file :
         {files.filePath("sample.wav"), tavrin::test::testBundle() + "/manifest.ttl"}) {
        QString why;
        EXPECT_TRUE(a->restoreState(atoms + "\"" + file.toUtf8() + "\"^^atom:Path ] .\n", &why))
            << file.toStdString() << ": " << why.toStdString();
    }
}

// A fuzz of a rich state: every mutation of it (a token swapped for its neighbours, a
// line dropped, doubled or cut) either restores whole or is refused with a reason and
// leaves the instance as it was. Run under the address sanitizer, any read of what the
// text does not hold shows here.
TEST_F(Lv2PluginInstanceTest, EveryMutationOfAStateRestoresWholeOrIsRefused) {
    auto a = make("state");
    ASSERT_TRUE(a);
    const QByteArray rich =
        "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
        "<urn:tavrin:plugin-state> a pset:Preset ;\n"
        "    lv2:appliesTo <urn:tavrin:test#state> ;\n"
        "    state:state [\n"
        "        <urn:tavrin:test#level> \"0.125\"^^xsd:float ;\n"
        "        <urn:x:tuple> [ a atom:Tuple ; rdf:value ( 1 \"two\" <urn:x:three> ) ] ;\n"
        "        <urn:x:vector> [ a atom:Vector ; atom:childType atom:Float ;\n"
        "            rdf:value ( \"0.5\"^^xsd:float \"1.5\"^^xsd:float ) ] ;\n"
        "        <urn:x:events> [ a atom:Sequence ;\n"
        "            rdf:value ( [ atom:frameTime 3 ; rdf:value \"9\"^^xsd:int ] ) ] ;\n"
        "        <urn:x:object> [ a <urn:x:Thing> ; <urn:x:size> 4 ] ;\n"
        "        <urn:x:blob> \"AAEC\"^^xsd:base64Binary\n"
        "    ] .\n";
    ASSERT_TRUE(a->restoreState(rich));
    EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f).first, 0.125f);

    std::vector<QByteArray> mutations;
    const std::pair<const char*, std::vector<const char*>> swaps[] = {
        {"atom:Tuple",
         {"atom:Vector", "atom:Sequence", "\"http://lv2plug.in/ns/ext/atom#Tuple\"", "<Tuple>"}},
        {"atom:Vector",
         {"atom:Tuple", "atom:Sequence", "\"http://lv2plug.in/ns/ext/atom#Vector\"", "<Vector>"}},
        {"atom:Sequence",
         {"atom:Tuple", "atom:Vector", "\"http://lv2plug.in/ns/ext/atom#Sequence\""}},
        {"atom:Float", {"atom:Vector", "atom:Int", "atom:String", "\"atom:Float\""}},
        {"rdf:value", {"<rel>", "rdf:first", "atom:frameTime", "rdf:value 1 ; rdf:value"}},
        {"atom:frameTime", {"atom:beatTime", "rdf:value", "atom:frameTime 1 ; atom:beatTime"}},
        {"<urn:x:three>", {"<three>", "[ ]", "_:l"}},
        {"( ", {"( ( ", "[ ", "( _:l "}},
        {"a <urn:x:Thing>", {"a \"urn:x:Thing\"", "a <urn:x:Thing> , <urn:x:Other>"}},
        {"\"0.125\"^^xsd:float", {"\"nan\"^^xsd:float", "\"1e99\"^^xsd:float", "( )"}},
        {"^^xsd:int",
         {"^^xsd:long", "^^xsd:boolean", "^^<http://lv2plug.in/ns/ext/midi#MidiEvent>"}},
        {"<urn:tavrin:test#state>",
         {"<urn:tavrin:test#gain>", "<state>", "\"urn:tavrin:test#state\""}},
    };
    for (const auto& [from, tos] : swaps) {
        for (qsizetype at = rich.indexOf(from); at >= 0; at = rich.indexOf(from, at + 1))
            for (const char* to : tos)
                mutations.push_back(QByteArray(rich).replace(at, qsizetype(std::strlen(from)), to));
    }
    const QList<QByteArray> lines = rich.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QList<QByteArray> dropped = lines, doubled = lines, cut = lines.mid(0, i);
        dropped.removeAt(i);
        doubled.insert(i, lines[i]);
        for (const auto& changed : {dropped, doubled, cut})
            mutations.push_back(changed.join('\n'));
    }

    int restored = 0;
    for (const QByteArray& mutation : mutations) {
        ASSERT_TRUE(a->restoreState(rich));
        QString why;
        if (a->restoreState(mutation, &why)) {
            ++restored;
            continue;
        }
        EXPECT_FALSE(why.isEmpty()) << mutation.toStdString();
        EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f).first, 0.125f)
            << "a refused state changed the plug-in:\n"
            << mutation.toStdString();
    }
    EXPECT_GT(restored, 0) << "some mutations keep the state whole";
    EXPECT_LT(restored, int(mutations.size()));
}

TEST_F(Lv2PluginInstanceTest, DualMonoKeepsEachSidesOwnState) {
    auto a = make("monostate");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->facts().layout, Lv2Layout::dualMono);
    // Only the left side hears something: its level falls to 0.25, the right stays 1.
    renderOnce(*a, 1.0f, 0.0f);
    renderOnce(*a, 1.0f, 0.0f);
    const auto saved = a->saveState();
    ASSERT_TRUE(saved);

    auto b = make("monostate");
    ASSERT_TRUE(b->restoreState(*saved));
    EXPECT_EQ(renderOnce(*b, 1.0f, 1.0f), std::make_pair(0.25f, 1.0f));
    // Into the same instance, whose sides have both moved on since.
    renderOnce(*a, 1.0f, 1.0f);
    ASSERT_TRUE(a->restoreState(*saved));
    EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f), std::make_pair(0.25f, 1.0f));
    // A rate change carries both sides over into the instance made for the new rate.
    renderOnce(*a, 0.0f, 1.0f); // now 0.125 and 0.25
    auto resampled = make("monostate", 44100.0);
    ASSERT_TRUE(resampled->restoreState(*a->saveState()));
    EXPECT_EQ(renderOnce(*resampled, 1.0f, 1.0f), std::make_pair(0.125f, 0.25f));
}

TEST_F(Lv2PluginInstanceTest, DualMonoRestoresASingleStateIntoBothSidesAndRefusesBadRecords) {
    auto a = make("monostate");
    renderOnce(*a, 1.0f, 0.0f); // left 0.5, right 1
    const auto saved = a->saveState();
    ASSERT_TRUE(saved);
    const QJsonArray sides = QJsonDocument::fromJson(*saved).object().begin()->toArray();
    ASSERT_EQ(sides.size(), 2);
    const QByteArray left = sides[0].toString().toUtf8();

    // A record that holds one state (as one written before each side kept its own).
    auto b = make("monostate");
    ASSERT_TRUE(b->restoreState(left));
    EXPECT_EQ(renderOnce(*b, 1.0f, 1.0f), std::make_pair(0.5f, 0.5f));

    auto stereo = make("state");
    const auto stereoState = stereo->saveState();
    ASSERT_TRUE(stereoState);
    const auto json = [](const QJsonArray& list) {
        return QJsonDocument(QJsonObject{{"dualMonoStates", list}}).toJson();
    };
    struct Case {
        const char* what;
        QByteArray record;
        Lv2PluginInstance* into;
    } cases[] = {
        {"one side only", json(QJsonArray{sides[0]}), b.get()},
        {"three sides", json(QJsonArray{sides[0], sides[1], sides[1]}), b.get()},
        {"a side that is no text", json(QJsonArray{sides[0], 3}), b.get()},
        {"a side that does not parse", json(QJsonArray{sides[0], "not turtle {"}), b.get()},
        {"another plug-in's side", json(QJsonArray{sides[0], QString::fromUtf8(*stereoState)}),
         b.get()},
        {"a JSON text without states", QByteArray("{\"other\": 1}"), b.get()},
        {"two sides for a stereo plug-in", *saved, stereo.get()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.into->restoreState(c.record)) << c.what;
    }
    // Every refusal left both sides as they were.
    EXPECT_EQ(renderOnce(*b, 1.0f, 1.0f), std::make_pair(0.25f, 0.25f));
}

TEST_F(Lv2PluginInstanceTest, ControlValuesTravelWithTheState) {
    auto a = make("gain");
    a->setControl("gain", 4.0f);
    const auto saved = a->saveState();
    ASSERT_TRUE(saved);
    auto b = make("gain");
    ASSERT_TRUE(b->restoreState(*saved));
    EXPECT_EQ(b->control("gain"), 4.0f);
    EXPECT_EQ(renderOnce(*b, 0.125f, 0.125f).first, 0.5f);
}

TEST_F(Lv2PluginInstanceTest, AnotherRateTakesANewInstanceThatKeepsTheState) {
    auto p = make("state", 48000.0);
    renderOnce(*p, 1.0f, 1.0f);
    renderOnce(*p, 1.0f, 1.0f); // level 0.25
    EXPECT_EQ(p->boundSampleRate(), 48000.0);
    // Set up again at another rate: refused, never re-instantiated in place.
    p->tearDown();
    EXPECT_EQ(p->setUp(44100.0, 1024), Lv2PluginInstance::kNotInstantiatedStatus);
    EXPECT_EQ(p->instantiatedRate(), 48000.0);
    auto next = make("state", 44100.0);
    ASSERT_TRUE(next->restoreState(*p->saveState()));
    EXPECT_EQ(renderOnce(*next, 1.0f, 1.0f).first, 0.25f);
    // The old one still plays at its own rate once set up for it.
    ASSERT_EQ(p->setUp(48000.0, 1024), 0);
    EXPECT_EQ(renderOnce(*p, 1.0f, 1.0f).first, 0.25f);
}

TEST_F(Lv2PluginInstanceTest, WorkerAnswersReachTheRenderCall) {
    auto p = make("worker");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->hasWorker());
    // The plug-in asks its worker for a gain of 0.25 in its first render call; the
    // answer arrives in a later one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    float out = renderOnce(*p, 1.0f, 1.0f).first;
    while (out != 0.25f && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        out = renderOnce(*p, 1.0f, 1.0f).first;
    }
    EXPECT_EQ(out, 0.25f);
}

namespace {

QByteArray stateNaming(const char* plugin, int first, int count) {
    QByteArray text = "<urn:tavrin:plugin-state> a pset:Preset ;\n    lv2:appliesTo <" +
                      QByteArray(plugin) + "> ;\n    state:state [\n";
    for (int i = first; i < first + count; ++i)
        text += "        <urn:tavrin:many-keys:" + QByteArray::number(i) + "> 1 ;\n";
    return text + "    ] .\n";
}

} // namespace

// A state names as many URIs as it likes: a refused one leaves none in the host's table,
// and the table stops growing at its bound (states past it are refused, whole).
TEST_F(Lv2PluginInstanceTest, TheUridTableKeepsNoRefusedStatesUrisAndStaysBounded) {
    auto a = make("state");
    ASSERT_TRUE(a);
    detail::Lv2UridMap& urids = *context.urids;
    const std::size_t before = urids.size();
    EXPECT_FALSE(a->restoreState(stateNaming("urn:tavrin:test#gain", 0, 3000)));
    EXPECT_EQ(urids.size(), before) << "another plug-in's state left its URIs";
    EXPECT_FALSE(a->restoreState(stateNaming("urn:tavrin:test#state", 0, 3000) + "garbage ("));
    EXPECT_EQ(urids.size(), before) << "a state that does not parse left its URIs";

    constexpr int kKeys = 4000;
    static_assert(kKeys < detail::Lv2UridMap::kMaxUrisPerState);
    int restored = 0;
    for (int i = 0; i < int(detail::Lv2UridMap::kMaxUris / kKeys) + 2; ++i) {
        const std::size_t was = urids.size();
        QString why;
        if (a->restoreState(stateNaming("urn:tavrin:test#state", i * kKeys, kKeys), &why)) {
            ++restored;
        } else {
            EXPECT_EQ(urids.size(), was) << why.toStdString();
        }
        EXPECT_LE(urids.size(), detail::Lv2UridMap::kMaxUris);
    }
    EXPECT_EQ(restored, int((detail::Lv2UridMap::kMaxUris - before) / kKeys));
}

// One state may add a share of the table only: a state of more new URIs is refused
// whole, and a full chain of the largest states a start restores leaves room for every
// state after them.
TEST_F(Lv2PluginInstanceTest, OneStateMayAddAShareOfTheUridTableOnly) {
    auto a = make("state");
    ASSERT_TRUE(a);
    detail::Lv2UridMap& urids = *context.urids;
    const int share = int(detail::Lv2UridMap::kMaxUrisPerState);
    const std::size_t before = urids.size();
    QString why;
    EXPECT_FALSE(a->restoreState(stateNaming("urn:tavrin:test#state", 0, share + 1), &why));
    EXPECT_TRUE(why.contains("more URIs than the host keeps")) << why.toStdString();
    EXPECT_EQ(urids.size(), before) << "a state refused at its share left its URIs";
    // The largest a state may be (a few of the share go to its atoms' types), once for
    // each unit of a full chain.
    const int largest = share - 16;
    for (int unit = 0; unit < int(AUHost::kMaxUnits); ++unit)
        EXPECT_TRUE(a->restoreState(
            stateNaming("urn:tavrin:test#state", (unit + 1) * share, largest), &why))
            << why.toStdString();
    EXPECT_LE(urids.size(), detail::Lv2UridMap::kMaxUris / 4 + before);
    EXPECT_TRUE(a->restoreState(stateNaming("urn:tavrin:test#state", 100 * share, 2000), &why))
        << why.toStdString();
}

#include "Lv2TestPlugins.h"
#include "features/pluginhost/AUHost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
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

// State from a preset or from state.json that the library would crash on is refused
// before it reads it, and the instance keeps its own state. Each of these once crashed
// the restore (no preset subject) or overflowed its stack (nesting).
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
        {"a vector without a child type",
         *saved + "_:v a <http://lv2plug.in/ns/ext/atom#Vector> ; rdf:value ( 1 2 ) .", a.get()},
        {"nesting behind an escaped #", *saved + "@prefix ex: <x:> .\nex:a ex:p\\# " + deep + ".",
         a.get()},
        {"a dual-mono side without a preset",
         QJsonDocument(QJsonObject{{"dualMonoStates",
                                    QJsonArray{QString::fromUtf8(side), "<x:a> <x:b> <x:c> ."}}})
             .toJson(),
         mono.get()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.into->restoreState(c.record)) << c.what;
    EXPECT_EQ(renderOnce(*a, 1.0f, 1.0f).first, 0.5f);
    ASSERT_TRUE(a->restoreState(*saved)); // a good state still restores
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

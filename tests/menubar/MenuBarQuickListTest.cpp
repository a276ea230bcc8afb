// The rules that keep the tray panel's lists short.
#include "menubar/MenuBarQuickList.h"

#include <gtest/gtest.h>

namespace tavrin::menubar {
namespace {

// Only uid and name are set, the two fields the ordering and cut tests depend on; the rest keep
// their defaults.
AudioOutputDevice device(const char* uid, const char* name) {
    AudioOutputDevice d;
    d.uid = uid;
    d.name = name;
    return d;
}

std::vector<std::string> uids(const std::vector<AudioOutputDevice>& devices) {
    std::vector<std::string> out;
    for (const AudioOutputDevice& d : devices)
        out.push_back(d.uid);
    return out;
}

// The key doubles as the name, so an expected list of keys reads as the list of apps.
// isSystemBucket is off unless the third argument asks for it.
MixerApp app(const char* key, bool playing, bool system = false) {
    MixerApp a;
    a.key = key;
    a.name = key;
    a.isActive = playing;
    a.isSystemBucket = system;
    return a;
}

std::vector<std::string> keys(const std::vector<MixerApp>& apps) {
    std::vector<std::string> out;
    for (const MixerApp& a : apps)
        out.push_back(a.key);
    return out;
}

// Names count from 1 while the vector counts from 0, so seven[6] is "P7". No id is set here: the
// tests that look a preset up by id rely on each default-constructed Preset having its own.
std::vector<Preset> presets(int count) {
    std::vector<Preset> out;
    for (int i = 1; i <= count; ++i) {
        Preset p;
        p.name = QStringLiteral("P%1").arg(i);
        out.push_back(p);
    }
    return out;
}

std::vector<QString> names(const std::vector<Preset>& list) {
    std::vector<QString> out;
    for (const Preset& p : list)
        out.push_back(p.name);
    return out;
}

// Three sort keys in turn: the active uid, then the later recorded time, then the name without
// regard to case. A device with no recorded time comes after those that have one. Four devices
// stay under the cut, so collapsed lists still hold them all.
TEST(MenuBarQuickList, OrdersDevicesByActiveThenRecencyThenName) {
    // The mixed case is deliberate input: a case-sensitive sort would give b, c, a, d, where the
    // first case expects a, b, d, c.
    const std::vector<AudioOutputDevice> devices = {device("b", "Beta"), device("a", "alpha"),
                                                    device("c", "Gamma"), device("d", "delta")};
    struct Case {
        const char* what;
        std::optional<QString> active;
        std::map<QString, double> recency;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"names only, case-insensitive", std::nullopt, {}, {"a", "b", "d", "c"}},
        {"active first whatever its name", QStringLiteral("c"), {}, {"c", "a", "b", "d"}},
        {"a recorded selection beats any name", std::nullopt, {{"d", 5.0}}, {"d", "a", "b", "c"}},
        {"later selection first", std::nullopt, {{"a", 1.0}, {"c", 9.0}}, {"c", "a", "b", "d"}},
        {"equal times fall back to the name",
         std::nullopt,
         {{"c", 3.0}, {"b", 3.0}},
         {"b", "c", "a", "d"}},
        {"active beats the most recent", QStringLiteral("a"), {{"c", 9.0}}, {"a", "c", "b", "d"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uids(MenuBarQuickList::visibleDevices(devices, c.active, c.recency, false)),
                  c.expected)
            << c.what;
}

// Five devices are shown whole and a sixth brings the list down to five. The cut comes after the
// sort: F is active and moves to the front, so E is the one that drops out.
TEST(MenuBarQuickList, CutsDevicesFromSixAndKeepsTheActiveOne) {
    std::vector<AudioOutputDevice> five;
    for (const char* n : {"A", "B", "C", "D", "E"})
        five.push_back(device(n, n));
    EXPECT_EQ(MenuBarQuickList::visibleDevices(five, std::nullopt, {}, false).size(), 5u);

    std::vector<AudioOutputDevice> six = five;
    six.push_back(device("F", "F"));
    const auto collapsed = MenuBarQuickList::visibleDevices(six, QStringLiteral("F"), {}, false);
    EXPECT_EQ(uids(collapsed), (std::vector<std::string>{"F", "A", "B", "C", "D"}));
    EXPECT_EQ(MenuBarQuickList::visibleDevices(six, QStringLiteral("F"), {}, true).size(), 6u);
}

// A collapsed list has four places. P1, P2 and S play and take three; the last goes to a
// customised idle app if there is one, otherwise to the first idle one. The chosen apps keep their
// source order, so S stays last.
TEST(MenuBarQuickList, KeepsPlayingAndCustomisedAppsInListOrder) {
    const std::vector<MixerApp> apps = {app("P1", true),  app("P2", true),  app("I1", false),
                                        app("I2", false), app("I3", false), app("S", true, true)};
    struct Case {
        const char* what;
        std::set<QString> customised;
        bool expanded;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"none customised", {}, false, {"P1", "P2", "I1", "S"}},
        {"a customised idle app outranks an idle one",
         {QStringLiteral("I3")},
         false,
         {"P1", "P2", "I3", "S"}},
        {"expanded shows all", {}, true, {"P1", "P2", "I1", "I2", "I3", "S"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keys(MenuBarQuickList::visibleApps(apps, c.customised, c.expanded)), c.expected)
            << c.what;

    // I1, I2, I3 and S fill the four places exactly, so nothing is hidden even with three idle
    // apps.
    const std::vector<MixerApp> four(apps.begin() + 2, apps.end());
    EXPECT_EQ(keys(MenuBarQuickList::visibleApps(four, {}, false)), keys(four));
}

// Presets are cut to six in store order. An active preset past the cut replaces the sixth, so P7
// takes the place of P6; one already within the cut, or an id no preset has, changes nothing.
TEST(MenuBarQuickList, PutsAnActivePresetBeyondTheCutInTheSixthPlace) {
    const std::vector<Preset> seven = presets(7);
    struct Case {
        const char* what;
        std::optional<QUuid> active;
        bool expanded;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {"seventh active", seven[6].id, false, {"P1", "P2", "P3", "P4", "P5", "P7"}},
        {"third active", seven[2].id, false, {"P1", "P2", "P3", "P4", "P5", "P6"}},
        {"unknown id", QUuid::createUuid(), false, {"P1", "P2", "P3", "P4", "P5", "P6"}},
        {"none active", std::nullopt, false, {"P1", "P2", "P3", "P4", "P5", "P6"}},
        {"expanded in store order", seven[6].id, true, {"P1", "P2", "P3", "P4", "P5", "P6", "P7"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(MenuBarQuickList::visiblePresets(seven, c.active, c.expanded)), c.expected)
            << c.what;
    // Six is the last count that fits whole.
    EXPECT_EQ(MenuBarQuickList::visiblePresets(presets(6), std::nullopt, false).size(), 6u);
}

} // namespace
} // namespace tavrin::menubar

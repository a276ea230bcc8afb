/*
 * Feeds names of a million characters through the JSON readers of several record types and checks
 * that each comes out at exactly kMaxNameLength. The limit is applied during decoding, so code
 * behind the readers meets bounded names only. The cut itself is then tested on its own for
 * QString, which counts UTF-16 units, and for UTF-8 std::string.
 */
#include "state/NameLimit.h"

#include "state/AUChainStateJson.h"
#include "state/ConvolutionStateJson.h"
#include "state/CorrectionStateJson.h"
#include "state/RoutingStateJson.h"
#include "state/SuperPresetRulesStateJson.h"
#include "state/presets/PresetJson.h"
#include "support/StateJsonTesting.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrin {
namespace {

// A name of a million characters, as a file may hold one.
const std::string kHuge(1'000'000, 'n');

// Puts the huge name in quotes between two pieces of JSON. The inner parentheses matter: they
// start from a std::string, where adding the two character pointers first would not compile.
std::string with(const char* before, const char* after = "") {
    return before + ("\"" + kHuge + "\"") + after;
}

// Every name a file hands over is cut where it enters, in every record that holds one.
TEST(NameLimitTest, NamesFromFilesAreBoundedWhereTheyEnter) {
    using test::decodeText;
    struct Case {
        const char* what;
        // The optional lets plain and optional name fields share one table; it is empty if the
        // reader found no name.
        std::function<std::optional<QString>()> name;
    };
    const Case cases[] = {
        {"a preset",
         [] {
             return decodeText<Preset>(with(R"({"name":)", "}")).value().name;
         }},
        {"a plug-in",
         [] {
             return decodeText<AUComponentID>(with(R"({"name":)", "}"))->name;
         }},
        {"a plug-in's maker",
         [] {
             return decodeText<AUComponentID>(with(R"({"manufacturerName":)", "}"))
                 ->manufacturerName;
         }},
        {"an impulse response",
         [] {
             return decodeText<ConvolutionProfile>(with(R"({"displayName":)", "}"))->displayName;
         }},
        {"an impulse response of the first state.json",
         [] {
             // The older layout holds a single impulse response directly in the state. Decoding
             // turns it into the first profile, a separate way in for a long name.
             return decodeText<ConvolutionState>(
                        with(R"({"irFileName":"ir.wav","irDisplayName":)", "}"))
                 ->profiles.at(0)
                 .displayName;
         }},
        {"an impulse response named by its file alone",
         [] {
             // Without a display name the profile is named after its file, so the derived name
             // needs the same cut.
             return decodeText<ConvolutionState>(with(R"({"irFileName":)", "}"))
                 ->profiles.at(0)
                 .displayName;
         }},
        {"a rule",
         [] {
             return decodeText<SuperPresetRule>(with(R"({"name":)", "}"))->name;
         }},
        {"a rule's application",
         [] {
             return decodeText<SuperPresetRule>(
                        with(R"({"condition":{"kind":"activeApp","value":"org.a","displayName":)",
                             "}}"))
                 ->condition.displayName();
         }},
        {"a virtual device",
         [] {
             return decodeText<VirtualDevice>(with(R"({"name":)", "}"))->name;
         }},
        {"a correction",
         [] {
             return decodeText<CorrectionState>(with(R"({"label":)", "}"))->label;
         }},
    };
    for (const Case& c : cases) {
        const auto name = c.name();
        // Dropping an overlong name would also keep it bounded, so the test asks for a name that
        // is present and has the full permitted length.
        ASSERT_TRUE(name.has_value()) << c.what;
        EXPECT_EQ(name->size(), kMaxNameLength) << c.what;
    }
}

TEST(NameLimitTest, ACutNeverSplitsACharacter) {
    // U+1F3A7 is two UTF-16 units, four UTF-8 bytes.
    const QString headphones = QString::fromUtf8("\xf0\x9f\x8e\xa7");
    // The first headphones character would occupy the last permitted unit and the one after it.
    // Keeping half of the surrogate pair would leave invalid text, so the result is one unit
    // shorter than the limit.
    const QString name = QString(kMaxNameLength - 1, u'a') + headphones + headphones;
    const QString cut = boundedName(name);
    EXPECT_EQ(cut, QString(kMaxNameLength - 1, u'a'));
    EXPECT_EQ(boundedName(QStringLiteral("short")), QStringLiteral("short"));

    // Each of these characters takes two bytes, so a limit counted in bytes would keep only half
    // as many. The 300 must stay above kMaxNameLength, or nothing would be cut and the expected
    // size would be wrong.
    std::string utf8;
    for (int i = 0; i < 300; ++i)
        utf8 += "\xc3\xa9";
    EXPECT_EQ(boundedName(utf8).size(), std::size_t(2 * kMaxNameLength));
    EXPECT_EQ(boundedName(std::string("short")), "short");
}

} // namespace
} // namespace tavrin

/*
 * Runs the per-channel equalizer commands of `AppState::effects()` and compares the controller's
 * state with the curves in the engine's stage and with the state file. Most tests start from a
 * saved pair whose channels differ in frequency and gain, so an edit landing on the wrong channel
 * is noticed. Controller and engine are checked straight after a command, while the file is
 * written after a delay and needs the test clock moved on first. Table tests drop the previous
 * `state` before building the next one, so each row starts from its own saved state.
 */
#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "state/filtertext/ParametricTextIO.h"

#include <functional>
#include <vector>

namespace tavrin {
namespace {

using test::AppStateTest;
using test::countEmissions;
using test::peak;

// Nothing is clamped here, so an expected curve has to be given as the controller will hold it,
// for instance with 24.0 for a requested preamp of 30.0. `curve({})` stands for a flat channel: no
// bands and a preamp of 0.0.
ExpertEQParams curve(std::vector<ParametricBand> bands, double preampDB = 0.0) {
    ExpertEQParams params;
    params.bands = std::move(bands);
    params.preampDB = preampDB;
    return params;
}

/// Unlinked channels: left one +3 dB peak at 100 Hz, right one −2 dB peak at 5 kHz.
PersistedState unlinkedPair() {
    PersistedState saved;
    saved.separateLR.isEnabled = true;
    // The two curves differ, so the pair is stored unlinked; a test that wants the link on has to
    // make the curves equal first.
    saved.separateLR.isLinked = false;
    saved.separateLR.left = curve({peak(100.0, 3.0)});
    saved.separateLR.right = curve({peak(5000.0, -2.0)});
    return saved;
}

// One row of the command table. `expected` gets the saved starting state rather than the running
// app, so the expectation does not depend on what the command did.
struct PerChannelCase {
    const char* name;
    bool linked;
    std::function<void(AppState&)> command;
    /// The left and right curves expected afterwards, from the starting pair.
    std::function<std::pair<ExpertEQParams, ExpertEQParams>(const SeparateLREQState&)> expected;
};

TEST_F(AppStateTest, PerChannelCommandsWriteTheirChannelReachTheStageAndAreSaved) {
    const std::vector<PerChannelCase> cases = {
        {"preamp clamped on one channel", false,
         [](AppState& a) { a.effects().setSeparateLRPreamp(30.0, SeparateLRChannel::left); },
         [](const SeparateLREQState& s) {
             // The request of 30 dB ends at the upper limit of 24 dB, and the right channel stays
             // as saved because the link is off.
             return std::pair{curve(s.left.bands, 24.0), s.right};
         }},
        {"a linked preamp edit copies the edited channel over both", true,
         [](AppState& a) { a.effects().setSeparateLRPreamp(3.0, SeparateLRChannel::right); },
         [](const SeparateLREQState& s) {
             // A linked row starts with the left curve on both sides, so `s.right` is the 100 Hz
             // peak here; both channels end with that peak and a 3 dB preamp.
             return std::pair{curve(s.right.bands, 3.0), curve(s.right.bands, 3.0)};
         }},
        {"band update", false,
         [](AppState& a) {
             // Starts from a copy of the stored band because the copy carries the id by which the
             // update finds its band.
             ParametricBand b = a.effects().separateLR().right.bands[0];
             b.gainDB = -30.0; // clamped on the way in
             a.effects().updateSeparateLRBand(b, SeparateLRChannel::right);
         },
         [](const SeparateLREQState& s) {
             ExpertEQParams right = s.right;
             // The −30 dB asked for stops at the lower limit of −24 dB.
             right.bands[0].gainDB = -24.0;
             return std::pair{s.left, right};
         }},
        {"band removal", false,
         [](AppState& a) {
             a.effects().removeSeparateLRBand(a.effects().separateLR().left.bands[0].id,
                                              SeparateLRChannel::left);
         },
         [](const SeparateLREQState& s) {
             return std::pair{curve({}), s.right};
         }},
        {"band switched off", false,
         [](AppState& a) {
             a.effects().setSeparateLRBandEnabled(false, a.effects().separateLR().left.bands[0].id,
                                                  SeparateLRChannel::left);
         },
         [](const SeparateLREQState& s) {
             ExpertEQParams left = s.left;
             // The band stays in the list with its gain; only the flag changes.
             left.bands[0].isEnabled = false;
             return std::pair{left, s.right};
         }},
        {"band soloed", false,
         [](AppState& a) {
             a.effects().setSeparateLRBandSoloed(true, a.effects().separateLR().right.bands[0].id,
                                                 SeparateLRChannel::right);
         },
         [](const SeparateLREQState& s) {
             ExpertEQParams right = s.right;
             right.bands[0].isSoloed = true;
             return std::pair{s.left, right};
         }},
        {"linking copies the left curve over the right", false,
         [](AppState& a) { a.effects().setSeparateLRLinked(true); },
         [](const SeparateLREQState& s) {
             // The right channel's 5 kHz band is replaced, not merged with the left one.
             return std::pair{s.left, s.left};
         }},
        {"reset", false, [](AppState& a) { a.effects().resetSeparateLR(); },
         [](const SeparateLREQState&) {
             // A reset leaves no bands at all, rather than bands set to 0 dB.
             return std::pair{curve({}), curve({})};
         }},
    };
    for (const PerChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        PersistedState saved = unlinkedPair();
        // Linked rows need equal channels to start from, so the left curve overwrites the right
        // one before the app is built.
        if (c.linked) {
            saved.separateLR.isLinked = true;
            saved.separateLR.right = saved.separateLR.left;
        }
        AppState& app = makeFrom(saved);
        // Worked out from `saved`, whose bands were copied into the app, so the expected bands
        // carry the same ids.
        const auto [left, right] = c.expected(saved.separateLR);

        c.command(app);
        EXPECT_EQ(app.effects().separateLR().left, left);
        EXPECT_EQ(app.effects().separateLR().right, right);
        // The stage holds the form that `curve()` returns. No time has passed yet, so this also
        // shows that the engine is updated within the command itself.
        EXPECT_EQ(app.engine().separateLR()->left, left.curve());
        EXPECT_EQ(app.engine().separateLR()->right, right.curve());
        // Just past the 0.4 s save delay; an earlier read could miss the write.
        advance(0.41);
        const auto disk = onDisk();
        ASSERT_TRUE(disk.has_value());
        // Compares the whole section, so the link and the on/off flag must have reached the file
        // as well as the curves.
        EXPECT_EQ(disk->separateLR, app.effects().separateLR());

        // Repeating the band update asks for −30 dB again, which clamps to the −24 dB already
        // held, so there is no change to save.
        c.command(app);
        EXPECT_FALSE(app.hasPendingSave()) << "a repeated command stores nothing";
    }
}

// A band id counts only within the channel named in the command. Three calls name a left band on
// the right channel and the last uses an id that no band has; each must be ignored.
TEST_F(AppStateTest, PerChannelBandCommandsIgnoreBandsOfTheOtherChannel) {
    AppState& app = makeFrom(unlinkedPair());
    // Held by value, so the commands below cannot alter the side they are compared with.
    const SeparateLREQState before = app.effects().separateLR();
    const QUuid leftBand = before.left.bands[0].id;
    ParametricBand moved = before.left.bands[0];
    // Differs from the saved 3 dB, so an update wrongly accepted on the id alone would show in the
    // comparison.
    moved.gainDB = 9.0;
    app.effects().updateSeparateLRBand(moved, SeparateLRChannel::right);
    app.effects().setSeparateLRBandEnabled(false, leftBand, SeparateLRChannel::right);
    app.effects().removeSeparateLRBand(leftBand, SeparateLRChannel::right);
    app.effects().removeSeparateLRBand(QUuid::createUuid(), SeparateLRChannel::left);
    EXPECT_EQ(app.effects().separateLR(), before);
    EXPECT_FALSE(app.hasPendingSave());
}

// Whether a channel is flat depends on what it does to the sound, not on whether it has bands. A
// disabled +6 dB band and a 0 dB peak change nothing, so the reset leaves them; a notch or a
// preamp of −0.5 dB does change the sound.
TEST_F(AppStateTest, ResetLeavesChannelsThatAreAlreadyFlatAlone) {
    ParametricBand disabledBoost = peak(1000.0, 6.0);
    disabledBoost.isEnabled = false;
    ParametricBand notch = peak(1000.0, 0.0);
    // A notch cuts at its frequency whatever its gain says, so 0 dB does not make it flat.
    notch.type = FilterType::notch;
    const struct {
        const char* name;
        ExpertEQParams left, right;
        bool resets;
    } cases[] = {
        {"disabled boost and a 0 dB peak", curve({peak(200.0, 0.0)}), curve({disabledBoost}),
         false},
        {"an enabled notch", curve({peak(200.0, 0.0)}), curve({notch}), true},
        {"a preamp", curve({}, -0.5), curve({}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        PersistedState saved;
        saved.separateLR.isLinked = false;
        saved.separateLR.left = c.left;
        saved.separateLR.right = c.right;
        AppState& app = makeFrom(saved);
        // Attached after the app is built, so only signals from the reset are counted.
        const auto spy = countEmissions(app.effects(), &EffectsController::separateLRChanged);
        app.effects().resetSeparateLR();
        // One signal covers both channels, and a reset with nothing to do sends none.
        EXPECT_EQ(*spy, c.resets ? 1 : 0);
        if (c.resets) {
            EXPECT_TRUE(app.effects().separateLR().left.bands.empty());
            EXPECT_TRUE(app.effects().separateLR().right.bands.empty());
            EXPECT_EQ(app.effects().separateLR().left.preampDB, 0.0);
        }
        EXPECT_FALSE(app.effects().separateLR().isLinked) << "the link stays as it was";
    }
}

// With one target channel, that channel's own part is preferred and the other part is used if it
// is missing. With `both`, each channel takes its own part and keeps its curve when the file has
// none. A left-only file thus fills the right channel when aimed at it, but leaves it at 5 kHz
// when aimed at both.
TEST_F(AppStateTest, ImportingAPerChannelFileFillsTheTargetChannels) {
    // The file's frequencies, gains and preamps all differ from those of the starting pair, so the
    // result shows where each curve came from.
    const ExpertEQParams fileLeft = curve({peak(60.0, 4.0)}, -4.0);
    const ExpertEQParams fileRight = curve({peak(9000.0, -3.0)}, -1.0);
    const auto part = [](const ExpertEQParams& p) {
        ParametricTextIO::ParsedFile f;
        f.params = p;
        return f;
    };
    const auto file = [&](bool left, bool right) {
        ParametricTextIO::PerChannelFile f;
        if (left)
            f.left = part(fileLeft);
        if (right)
            f.right = part(fileRight);
        return f;
    };
    const PersistedState pair = unlinkedPair();
    // Refers into `pair`, which stays unchanged because each row edits its own copy.
    const SeparateLREQState& start = pair.separateLR;
    const struct {
        const char* name;
        ParametricTextIO::PerChannelFile file;
        SeparateLRImportTarget target;
        ExpertEQParams left, right;
    } cases[] = {
        {"left part into the right channel", file(true, false), SeparateLRImportTarget::right,
         start.left, fileLeft},
        {"left part into both changes only the left", file(true, false),
         SeparateLRImportTarget::both, fileLeft, start.right},
        {"right part into the left channel", file(false, true), SeparateLRImportTarget::left,
         fileRight, start.right},
        {"both parts into both", file(true, true), SeparateLRImportTarget::both, fileLeft,
         fileRight},
        {"left part into the left", file(true, true), SeparateLRImportTarget::left, fileLeft,
         start.right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        PersistedState saved = pair;
        // The starting pair is switched on, so it is turned off here to make the effect of the
        // import visible.
        saved.separateLR.isEnabled = false;
        AppState& app = makeFrom(saved);
        EXPECT_TRUE(app.effects().importSeparateLR(c.file, c.target));
        EXPECT_EQ(app.effects().separateLR().left, c.left);
        EXPECT_EQ(app.effects().separateLR().right, c.right);
        EXPECT_TRUE(app.effects().separateLR().isEnabled) << "importing switches the equalizer on";
        EXPECT_TRUE(app.engine().separateLR()->isEnabled);
        EXPECT_EQ(app.engine().separateLR()->right, c.right.curve());
    }

    state.reset();
    AppState& app = make();
    // A file with neither part gives the import nothing to use, so it reports failure and leaves
    // nothing to save.
    EXPECT_FALSE(app.effects().importSeparateLR(ParametricTextIO::PerChannelFile{},
                                                SeparateLRImportTarget::both));
    EXPECT_FALSE(app.hasPendingSave());
}

// The right channel stays flat when only the left one is filled, and a link cannot hold over
// unequal curves, so the import switches it off.
TEST_F(AppStateTest, AnImportThatMakesTheChannelsDifferUnlinksThemAndStoresOnce) {
    AppState& app = make(); // linked, both flat
    ParametricTextIO::PerChannelFile file;
    file.left = ParametricTextIO::ParsedFile{};
    file.left->params = curve({peak(300.0, 2.0)});
    const auto spy = countEmissions(app.effects(), &EffectsController::separateLRChanged);

    EXPECT_TRUE(app.effects().importSeparateLR(file, SeparateLRImportTarget::left));
    EXPECT_FALSE(app.effects().separateLR().isLinked);
    EXPECT_TRUE(app.effects().separateLR().isEnabled);
    // The result says that the file was accepted, not that something changed: the same import
    // again returns true but sends no second signal.
    EXPECT_TRUE(app.effects().importSeparateLR(file, SeparateLRImportTarget::left));
    EXPECT_EQ(*spy, 1);

    // Equal curves keep the link as stored.
    app.effects().setSeparateLRLinked(true);
    // Linking has just copied the left curve to the right. The file has no right part, so the
    // right channel keeps that copy and both curves are still equal.
    EXPECT_TRUE(app.effects().importSeparateLR(file, SeparateLRImportTarget::both));
    EXPECT_TRUE(app.effects().separateLR().isLinked);
}

TEST_F(AppStateTest, TheExportReadsBackIntoTheSameTwoChannels) {
    PersistedState saved = unlinkedPair();
    // Only the left channel gets a preamp, which shows that the text carries it for that channel.
    saved.separateLR.left.preampDB = -3.5;
    AppState& app = makeFrom(saved);
    const QString text = app.effects().separateLRExportText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Channel: L\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nChannel: R\n")));

    const auto read = ParametricTextIO::parsePerChannel(text);
    // The parser returns a variant, and `get_if` gives null when it holds another alternative, so
    // the pointer is checked before use.
    const auto* file = std::get_if<ParametricTextIO::PerChannelFile>(&read);
    ASSERT_NE(file, nullptr);
    // Both parts are optional and are dereferenced below.
    ASSERT_TRUE(file->left && file->right);
    EXPECT_EQ(file->left->params.preampDB, -3.5);
    ASSERT_EQ(file->left->params.bands.size(), 1u);
    EXPECT_EQ(file->left->params.bands[0].frequency, 100.0);
    ASSERT_EQ(file->right->params.bands.size(), 1u);
    EXPECT_EQ(file->right->params.bands[0].gainDB, -2.0);
}

TEST_F(AppStateTest, WhileLinkedAnyChannelEditKeepsBothChannelsEqual) {
    AppState& app = make();
    // The edit names the right channel, yet the link has to carry both the bands and the preamp to
    // the left one.
    app.effects().setSeparateLRChannel(SeparateLRChannel::right, {peak(400.0, 5.0)}, 2.0);
    EXPECT_EQ(app.effects().separateLR().left, app.effects().separateLR().right);
    app.effects().setSeparateLRLinked(false);
    EXPECT_EQ(app.effects().separateLR().left, app.effects().separateLR().right)
        << "unlinking keeps both";
    app.effects().setSeparateLRPreamp(-6.0, SeparateLRChannel::left);
    EXPECT_EQ(app.effects().separateLR().left.preampDB, -6.0);
    // The 2 dB came in through the link and stays: once unlinked, the left preamp moves to −6 dB
    // alone.
    EXPECT_EQ(app.effects().separateLR().right.preampDB, 2.0);
}

} // namespace
} // namespace tavrin

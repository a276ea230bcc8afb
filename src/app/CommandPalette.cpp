/*
 * Turns the current application state into a flat list of runnable entries and narrows that list
 * by a typed query. Building takes a snapshot: titles and kinds describe the state at that moment,
 * while the closures act on the live state when they run. Filtering trims the query, scores each
 * title on its own and sorts by score, with build order deciding ties. Nothing is cached here, so
 * a caller that wants fresh titles builds the list again.
 */
#include "app/CommandPalette.h"

#include "appstate/AppState.h"
#include "devices/DeviceManager.h"
#include "devices/TransportType.h"
#include "state/presets/PresetStore.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace tavrin::app {

namespace {

QString paletteText(const char* text) {
    return QCoreApplication::translate("CommandPalette", text);
}

QString symbolText(std::string_view name) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

/// The text cut into user-perceived characters.
std::vector<QString> graphemes(const QString& text) {
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at position 0, so the first call already yields the end of the first
    // character. An "e" followed by a combining accent comes out as one entry, and empty text
    // gives an empty list.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out.push_back(text.mid(start, end - start));
        start = end;
    }
    return out;
}

bool isTrimmedSpace(QChar c) {
    // The tab needs its own test because Unicode classes it as a control character, not a space
    // separator. Line breaks fail both tests and stay in the text.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made up of blanks alone moves `begin` up to `end`, so the second loop does nothing and
    // the result is empty.
    while (begin < end && isTrimmedSpace(text[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

std::vector<PaletteCommand> buildPaletteCommands(AppState& state, const ShellCommands& commands) {
    std::vector<PaletteCommand> list;
    // The closures keep this bare pointer, so the state must outlive every command in the list and
    // every copy of one.
    AppState* app = &state;

    std::vector<AppSection> sections = visibleModules(state.preferences().ui());
    sections.insert(sections.end(), fixedSections.begin(), fixedSections.end());
    for (const AppSection section : sections) {
        list.push_back({QStringLiteral("section-") + appSectionID(section),
                        appSectionTitle(section), paletteText("Go to Section"),
                        symbolText(appSectionSystemImage(section)), [app, section] {
                            app->setRequestedSection(section);
                        }});
    }

    const bool enabled = state.isEnabled();
    list.push_back({QStringLiteral("action-toggle-engine"),
                    enabled ? paletteText("Turn Tavrin Off") : paletteText("Turn Tavrin On"),
                    paletteText("Action"), QStringLiteral("power"), [app] {
                        // The current value is read again when the command runs, so it toggles
                        // whatever holds then, even if the title was built before a change.
                        app->switchProcessing(!app->isEnabled());
                    }});
    // Comparing is offered only while processing is on, so the number of rows, and with it the
    // position of the later ones, depends on this flag.
    if (enabled) {
        list.push_back({QStringLiteral("action-compare"),
                        state.isComparing() ? paletteText("Stop Comparing: Back to Processing")
                                            : paletteText("Compare with Original Sound"),
                        paletteText("Action"), QStringLiteral("arrow.left.arrow.right"), [app] {
                            app->setComparing(!app->isComparing());
                        }});
    }
    list.push_back({QStringLiteral("action-toggle-eq"),
                    state.equalizer().eq().isBypassed ? paletteText("Turn Equalizer On")
                                                      : paletteText("Turn Equalizer Off"),
                    paletteText("Action"), QStringLiteral("slider.horizontal.3"), [app] {
                        app->equalizer().setEQBypassed(!app->equalizer().eq().isBypassed);
                    }});
    list.push_back({QStringLiteral("action-flat-eq"), paletteText("Reset Equalizer to Flat"),
                    paletteText("Action"), QStringLiteral("arrow.counterclockwise"), [app] {
                        app->equalizer().resetEQ();
                    }});
    // Unlike the toggles, the target slot is fixed when the list is built, so the command goes to
    // the slot its title names. Built on slot A, it selects B, and running that same copy twice
    // stays on B.
    const bool onA = state.equalizer().eqAB().activeSlot == EQABState::Slot::a;
    list.push_back({QStringLiteral("action-flip-ab"),
                    paletteText("Flip Equalizer to Slot %1")
                        .arg(onA ? QStringLiteral("B") : QStringLiteral("A")),
                    paletteText("Action"), QStringLiteral("square.on.square"), [app, onA] {
                        app->equalizer().selectABSlot(onA ? EQABState::Slot::b
                                                          : EQABState::Slot::a);
                    }});

    const OptionalUuid active = state.presets().activePresetID();
    for (const Preset& preset : state.presetStore().presets()) {
        // The identifier comes from the preset's UUID, not its name, so two presets with the same
        // name still have different row ids.
        const QString id = preset.id.toString(QUuid::WithoutBraces).toUpper();
        list.push_back({QStringLiteral("preset-") + id, preset.name,
                        active && *active == preset.id ? paletteText("Preset (Active)")
                                                       : paletteText("Apply Preset"),
                        QStringLiteral("music.note.list"), [apply = commands.applyPreset, preset] {
                            // The closure owns copies of the callback and the preset, so it does
                            // not depend on the store's list staying unchanged. The test matters
                            // because calling an empty std::function throws.
                            if (apply)
                                apply(preset);
                        }});
    }

    // With no active output the optional is empty, and no device is marked as active.
    const std::optional<QString> activeOutput = state.output().activeOutputUID();
    for (const AudioOutputDevice& device : state.deviceManager().outputDevices()) {
        const QString uid = QString::fromStdString(device.uid);
        list.push_back({QStringLiteral("device-") + uid, QString::fromStdString(device.name),
                        activeOutput && *activeOutput == uid ? paletteText("Output Device (Active)")
                                                             : paletteText("Set Output Device"),
                        symbolText(symbolName(device.transport)),
                        [select = commands.selectOutputDevice, uid] {
                            if (select)
                                select(uid);
                        }});
    }
    return list;
}

std::optional<int> paletteFuzzyScore(const QString& query, const QString& title) {
    // Both sides are lowered before they are cut, so comparison is by whole character. For "eq"
    // against "Equalizer", "e" at position 0 earns 5 and "q" at 1 earns 1 + 3, 9 in total. For
    // "te" against "Turn Equalizer Off", "t" earns 5 and the "e" after the space another 5, 10 in
    // total.
    const std::vector<QString> needle = graphemes(query.toLower());
    const std::vector<QString> hay = graphemes(title.toLower());
    int score = 0;
    std::size_t position = 0;
    // Starting at -2 keeps a match at position 0 from counting as a continuation; with -1 the
    // first character would wrongly earn the extra 3.
    long previous = -2;
    // Greedy: each character takes the first fitting one after the previous match.
    for (const QString& character : needle) {
        while (position < hay.size() && hay[position] != character)
            ++position;
        // One character without a match rejects the title, whatever was scored before it. A space
        // inside the query must be matched like any other character.
        if (position >= hay.size())
            return std::nullopt;
        const bool wordStart = position == 0 || hay[position - 1] == QStringLiteral(" ");
        score += wordStart ? 5 : 1;
        if (static_cast<long>(position) == previous + 1)
            score += 3;
        previous = static_cast<long>(position);
        ++position;
    }
    return score;
}

std::vector<PaletteCommand> filteredPaletteCommands(const std::vector<PaletteCommand>& commands,
                                                    const QString& query) {
    const QString trimmed = trimSpacesAndTabs(query);
    if (trimmed.isEmpty())
        return commands;
    // Pointers into `commands` avoid copying strings and closures while sorting; they stay valid
    // because the input is not changed before the matches are copied out.
    std::vector<std::pair<int, const PaletteCommand*>> scored;
    for (const PaletteCommand& command : commands) {
        if (const auto score = paletteFuzzyScore(trimmed, command.title))
            scored.emplace_back(*score, &command);
    }
    // Stability keeps equally scored commands in the order they were built, so rows do not swap
    // places between two identical queries.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<PaletteCommand> out;
    out.reserve(scored.size());
    for (const auto& [score, command] : scored)
        out.push_back(*command);
    return out;
}

} // namespace tavrin::app

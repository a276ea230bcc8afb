/*
 * Registers pages under sections with optional conditions, then changes the equalizer mode of a
 * real app state and checks which entry the registry returns. Conditions read the state at each
 * lookup, so one registry serves all the cases.
 */
#include "pages/PageRegistry.h"

#include "app/AppTesting.h"

namespace tavrin::pages {
namespace {

class PageRegistryTest : public test::AppStateTest {};

// A section with a page per mode shows the one whose condition holds; a section
// without an entry has no page (the shell keeps its placeholder).
TEST_F(PageRegistryTest, theSectionsPageIsTheFirstWhoseConditionHolds) {
    AppState& app = make();
    PageRegistry registry;
    // Captures the wanted mode by value, since the stored condition outlives this call.
    const auto inMode = [](EQMode mode) {
        return [mode](const AppState& state) {
            return state.equalizer().eq().mode == mode;
        };
    };
    const auto entry = [](AppSection section, PageEntry::Condition shows, const char* name) {
        PageEntry made;
        made.section = section;
        made.shows = std::move(shows);
        made.name = name;
        return made;
    };
    registry.add(entry(AppSection::equalizer, inMode(EQMode::basic), "Basic"));
    registry.add(entry(AppSection::equalizer, inMode(EQMode::expert), "Expert"));
    // An empty condition counts as holding, so this page is found in a mode no equalizer entry
    // accepts.
    registry.add(entry(AppSection::spatial, {}, "Spatial"));

    struct Case {
        AppSection section;
        EQMode mode;
        const char* expected; // nullptr: no page
    };
    for (const Case& c : {Case{AppSection::equalizer, EQMode::basic, "Basic"},
                          Case{AppSection::equalizer, EQMode::expert, "Expert"},
                          Case{AppSection::equalizer, EQMode::advanced, nullptr},
                          Case{AppSection::spatial, EQMode::advanced, "Spatial"},
                          Case{AppSection::devices, EQMode::basic, nullptr}}) {
        // The mode must be set before the lookup, which evaluates the conditions against it.
        app.equalizer().setEQMode(c.mode);
        const PageEntry* entry = registry.find(c.section, app);
        if (c.expected == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name, c.expected);
        }
    }
    // Lookup by name ignores conditions: the mode is basic by now, yet Expert is found. Comparing
    // addresses also shows that entries keep their registration order and are not copied.
    EXPECT_EQ(registry.named("Expert"), &registry.entries()[1]);
    EXPECT_EQ(registry.named("Advanced"), nullptr);
}

} // namespace
} // namespace tavrin::pages

/*
 * Checks how a module order and a set of hidden modules turn into titled sidebar groups, and which
 * section is selected when the wanted one is hidden. The tests fill a plain UICustomizationState
 * and compare the results, with no window or running application. Neighbouring modules of one
 * group share a header, and offsets count the visible modules only.
 */
#include "app/SidebarGroups.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using S = AppSection;

std::vector<QString> titles(const std::vector<SidebarGroup>& groups) {
    std::vector<QString> out;
    // A group without a title still takes a place in the list, so it shows up in a comparison.
    for (const auto& g : groups)
        out.push_back(g.title.value_or("<none>"));
    return out;
}

TEST(SidebarGroups, defaultOrderGivesOneHeaderPerRunOfTheSameGroup) {
    const auto groups = sidebarGroups(UICustomizationState{});
    EXPECT_EQ(titles(groups),
              (std::vector<QString>{"Output", "Input", "Tone", "Effects", "Capture", "Presets"}));
    EXPECT_EQ(groups[2].items,
              (std::vector<S>{S::equalizer, S::separateLR, S::headphones, S::measurement}));
    // The offset is the number of modules in the groups before: Output and Input hold 2 together,
    // Tone adds 4, so Effects starts at 6.
    EXPECT_EQ(groups[2].baseOffset, 2);
    EXPECT_EQ(groups[3].items,
              (std::vector<S>{S::spatial, S::convolution, S::effects, S::mixer, S::routing}));
    EXPECT_EQ(groups[3].baseOffset, 6);
    EXPECT_EQ(groups[5].id, 5);
    EXPECT_EQ(groups[5].baseOffset, 13);
}

TEST(SidebarGroups, aTitleComesBackWhenTheOrderSeparatesItsModules) {
    UICustomizationState ui;
    // Only three modules are named; the others follow them, which is why Output with devices comes
    // fourth, at offset 3.
    ui.moduleOrder = {"spatial", "equalizer", "convolution"};
    const auto groups = sidebarGroups(ui);
    ASSERT_GE(groups.size(), 4u);
    const std::vector<std::tuple<int, QString, std::vector<S>, int>> expected = {
        {0, "Effects", {S::spatial}, 0},
        {1, "Tone", {S::equalizer}, 1},
        {2, "Effects", {S::convolution}, 2},
        {3, "Output", {S::devices}, 3},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, title, items, base] = expected[i];
        // The id is the group's position, so the two Effects groups stay distinct as 0 and 2.
        EXPECT_EQ(groups[i].id, id) << i;
        EXPECT_EQ(groups[i].title, title) << i;
        EXPECT_EQ(groups[i].items, items) << i;
        EXPECT_EQ(groups[i].baseOffset, base) << i;
    }
}

TEST(SidebarGroups, hiddenModulesLeaveTheirGroupsAndTheSelectionFallsBack) {
    UICustomizationState ui;
    ui.hiddenModuleIDs = {"devices", "sources"};
    const auto groups = sidebarGroups(ui);
    EXPECT_EQ(titles(groups).front(), "Tone");
    // Tone started at 2 in the default order; with the two modules before it hidden it starts at
    // 0.
    EXPECT_EQ(groups.front().baseOffset, 0);

    // Hiding the selected module selects the first visible module.
    ui.hiddenModuleIDs.insert("equalizer");
    EXPECT_EQ(visibleSelection(S::equalizer, ui), S::separateLR);
    EXPECT_EQ(visibleSelection(S::routing, ui), S::routing);
    // Settings is no module, so hiding modules leaves it selected.
    EXPECT_EQ(visibleSelection(S::settings, ui), S::settings);

    // Every module hidden: only the fixed sections remain, and Customize is selected.
    for (const QString& id : defaultModuleOrderIDs())
        ui.hiddenModuleIDs.insert(id);
    EXPECT_TRUE(sidebarGroups(ui).empty());
    EXPECT_EQ(shownSections(ui), (std::vector<S>{S::customization, S::settings}));
    EXPECT_EQ(visibleSelection(S::equalizer, ui), S::customization);
}

} // namespace
} // namespace tavrin::app

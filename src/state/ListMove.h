#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

namespace tavrin {

/// Moves the elements at `fromOffsets` as one block (in ascending order of position)
/// before `toOffset`: the block is removed, then inserted at `toOffset` minus the
/// number of moved positions below it, clamped to the remaining length. Positions
/// outside the list are ignored. Pure; any thread.
template <class T>
std::vector<T> movingElements(std::vector<T> list, const std::set<int>& fromOffsets, int toOffset) {
    std::vector<T> block;
    std::vector<T> rest;
    int below = 0;
    for (const int offset : fromOffsets)
        if (offset >= 0 && offset < static_cast<int>(list.size()) && offset < toOffset)
            ++below;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (fromOffsets.count(static_cast<int>(i)) != 0)
            block.push_back(std::move(list[i]));
        else
            rest.push_back(std::move(list[i]));
    }
    const int insertAt = std::clamp(toOffset - below, 0, static_cast<int>(rest.size()));
    rest.insert(rest.begin() + insertAt, std::make_move_iterator(block.begin()),
                std::make_move_iterator(block.end()));
    return rest;
}

} // namespace tavrin

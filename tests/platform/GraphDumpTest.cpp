/*
 * Checks parseGraphDump on text that holds several JSON arrays one after another, as pw-dump
 * prints them. Later arrays update the listing by id, and the result is one array, or no value
 * when the text holds none. The tests compare ids and names through nodeNames.
 */
#include "platform/audio/pipewire/GraphDump.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pw = tavrin::platform::audio::pipewire;

namespace {

// Turns each object into "id:name", so one comparison covers membership, order and names.
std::vector<std::string> nodeNames(const QJsonArray& objects) {
    std::vector<std::string> names;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        names.push_back(
            std::to_string(object["id"].toInt()) + ":" +
            object["info"].toObject()["props"].toObject()["node.name"].toString().toStdString());
    }
    return names;
}

// As pw-dump printed it on a busy graph: a node gone before the listing, the listing, then
// a node that went and one that changed while it printed.
TEST(GraphDumpTest, WhatChangedWhileTheGraphWasPrintedIsFoldedIn) {
    const QByteArray printed = R"([
  {
    "id": 108,
    "info": null
  }
]
[
  {
    "id": 40, "type": "PipeWire:Interface:Node",
    "info": { "props": { "node.name": "tavrin-test-speakers" } }
  },
  {
    "id": 61, "type": "PipeWire:Interface:Node",
    "info": { "props": { "node.name": "TavrinDevice_UID" } }
  },
  {
    "id": 143, "type": "PipeWire:Interface:Node",
    "info": { "props": { "node.name": "pw-play" } }
  }
]
[
  {
    "id": 143,
    "info": null
  }
]
[
  {
    "id": 61, "type": "PipeWire:Interface:Node",
    "info": { "props": { "node.name": "TavrinDevice_UID.2" } }
  }
]
)";
    // Id 108 matches nothing in the listing, 143 is dropped by its later null info, and 61 takes
    // its later name, which leaves 40 and 61.
    const auto objects = pw::parseGraphDump(printed);
    ASSERT_TRUE(objects);
    EXPECT_EQ(nodeNames(*objects),
              (std::vector<std::string>{"40:tavrin-test-speakers", "61:TavrinDevice_UID.2"}));
}

TEST(GraphDumpTest, OneArrayIsTheGraphAndTextWithoutOneIsNothing) {
    const auto one = pw::parseGraphDump(R"([{"id": 3, "info": {"props": {"node.name": "a"}}}])");
    ASSERT_TRUE(one);
    EXPECT_EQ(nodeNames(*one), (std::vector<std::string>{"3:a"}));
    // An empty array is a graph without objects, not a failure to parse.
    EXPECT_EQ(pw::parseGraphDump("[]")->size(), 0);
    // The last text is valid JSON, but an object and not an array.
    for (const char* printed : {"", "  \n", "can't connect: Host is down", "{\"id\": 3}"})
        EXPECT_FALSE(pw::parseGraphDump(printed)) << printed;
    // A cut-off tail after a whole listing leaves the listing.
    const auto cut = pw::parseGraphDump(R"([{"id": 3, "info": {}}]
[{"id": 4, "inf)");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 1);
}

} // namespace

#include "design/FramePacer.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin::design {
namespace {

// Live views that changed between two frames are drawn together, each once: a view
// that asks again before the frame adds nothing, and one whose owner or source is gone
// is skipped.
TEST(FramePacer, viewsWaitingForAFrameRunTogetherOnceEach) {
    FramePacer& pacer = FramePacer::instance();
    pacer.flushNow(); // whatever an earlier test left waiting
    QObject meters;
    QObject scope;
    auto gone = std::make_unique<QObject>();
    int meterDraws = 0;
    int scopeDraws = 0;
    int goneDraws = 0;
    for (int i = 0; i < 3; ++i)
        pacer.schedule(&meters, &meters, [&] { ++meterDraws; });
    pacer.schedule(&scope, &scope, [&] { ++scopeDraws; });
    pacer.schedule(gone.get(), gone.get(), [&] { ++goneDraws; });
    // A view alive whose source is gone (a page's model a moment after its state).
    auto source = std::make_unique<QObject>();
    pacer.schedule(&goneDraws, {&scope, source.get()}, [&] { ++goneDraws; });
    gone.reset();
    source.reset();
    EXPECT_EQ(meterDraws + scopeDraws, 0) << "nothing runs before the frame";
    pacer.flushNow();
    EXPECT_EQ(meterDraws, 1);
    EXPECT_EQ(scopeDraws, 1);
    EXPECT_EQ(goneDraws, 0);
    pacer.flushNow();
    EXPECT_EQ(meterDraws, 1) << "a frame with nothing waiting draws nothing";
    pacer.schedule(&meters, &meters, [&] { ++meterDraws; });
    pacer.flushNow();
    EXPECT_EQ(meterDraws, 2) << "the next change is drawn at the next frame";
}

} // namespace
} // namespace tavrin::design

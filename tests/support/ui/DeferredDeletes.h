#pragma once
// Window tests run their events from inside the test body, so the event loop never
// returns to the level a deleteLater was called at: what a test's windows left for
// deletion (a Repeater's removed delegates, with their application-wide shortcuts)
// would live on into the next test and make its keys ambiguous. Each test's leftovers
// go when it ends.
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

namespace tavrin::test {

class DeferredDeletesAtTestEnd : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

/// Installs the listener; call once, after InitGoogleTest.
inline void deleteLeftoversAtEachTestEnd() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeletesAtTestEnd);
}

} // namespace tavrin::test

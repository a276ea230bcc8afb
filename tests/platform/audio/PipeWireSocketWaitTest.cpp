// Waiting for the session's PipeWire socket at start, on sockets of the test's own in a
// private folder: no daemon is needed to hear a socket appear or start listening.
#include "platform/audio/pipewire/PipeWireSocketWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {
namespace {

using namespace std::chrono_literals;

/// A Unix socket at `path`, bound, listening only once asked.
class TestSocket {
public:
    explicit TestSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~TestSocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    bool listen() { return ::listen(fd_, 4) == 0; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

/// Runs the wait until it ends (bounded against a hang); what it said, and when.
struct Outcome {
    std::optional<bool> answered;
    qint64 afterMs = 0;
};
Outcome run(PipeWireSocketWait& wait, std::chrono::milliseconds bound = 20s) {
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&wait, &PipeWireSocketWait::answered, [&] {
        outcome.answered = true;
        outcome.afterMs = clock.elapsed();
    });
    QObject::connect(&wait, &PipeWireSocketWait::gaveUp, [&] {
        outcome.answered = false;
        outcome.afterMs = clock.elapsed();
    });
    wait.start();
    while (!outcome.answered && clock.elapsed() < bound.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return outcome;
}

class PipeWireSocketWaitTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::string socket = folder.filePath("pipewire-0").toStdString();
};

TEST_F(PipeWireSocketWaitTest, ASocketThatAppearsIsHeardFromTheFolderAtOnce) {
    // Looks again only after an hour: the folder's news alone can end this wait.
    PipeWireSocketWait wait(socket, 20s, std::chrono::hours(1));
    std::unique_ptr<TestSocket> daemon;
    QTimer::singleShot(300, [&] {
        daemon = std::make_unique<TestSocket>(socket);
        daemon->listen();
    });
    const auto outcome = run(wait);
    ASSERT_TRUE(daemon && daemon->bound());
    ASSERT_TRUE(outcome.answered.has_value()) << "the wait never ended";
    EXPECT_TRUE(*outcome.answered);
    EXPECT_LT(outcome.afterMs, 5000);
}

TEST_F(PipeWireSocketWaitTest, ASocketThereThatStartsListeningLaterIsAskedAgain) {
    // Bound but refusing, as while a daemon starts: no news in the folder when it listens.
    TestSocket daemon(socket);
    ASSERT_TRUE(daemon.bound());
    PipeWireSocketWait wait(socket, 20s, 100ms);
    QTimer::singleShot(300, [&] { daemon.listen(); });
    const auto outcome = run(wait);
    ASSERT_TRUE(outcome.answered.has_value()) << "the wait never ended";
    EXPECT_TRUE(*outcome.answered);
    EXPECT_GE(outcome.afterMs, 250);
}

TEST_F(PipeWireSocketWaitTest, NoSocketWithinTheLimitGivesUpAndAListeningOneAnswersAtOnce) {
    {
        PipeWireSocketWait wait(socket, 300ms, 50ms);
        const auto outcome = run(wait);
        ASSERT_TRUE(outcome.answered.has_value()) << "the wait never ended";
        EXPECT_FALSE(*outcome.answered);
        EXPECT_GE(outcome.afterMs, 250);
    }
    TestSocket daemon(socket);
    ASSERT_TRUE(daemon.listen());
    PipeWireSocketWait wait(socket, 20s, std::chrono::hours(1));
    const auto outcome = run(wait);
    ASSERT_TRUE(outcome.answered.has_value());
    EXPECT_TRUE(*outcome.answered);
}

} // namespace
} // namespace tavrin::platform::audio::pipewire

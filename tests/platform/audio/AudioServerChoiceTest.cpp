// How the program's audio server is chosen where PipeWire is not answering: when it waits
// for the session's socket, and why the simulated machine plays when it does. No daemon
// is needed: the session is a runtime folder of the test's own.
#include "platform/audio/AudioServer.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrin::platform::audio {
namespace {

/// Sets an environment variable for the test's scope (null: unset), then restores it.
class Environment {
public:
    Environment(const char* name, const char* value)
        : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Environment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AudioServerChoiceTest : public ::testing::Test {
protected:
    ~AudioServerChoiceTest() override { AudioServer::install(nullptr); }
    /// The server chosen afresh, and why the simulated machine plays if it does.
    AudioServer::SimulatedBecause chooseAfresh() {
        AudioServer::install(nullptr);
        std::string error;
        EXPECT_TRUE(AudioServer::select(&error)) << error;
        return AudioServer::simulatedBecause();
    }

    QTemporaryDir runtime;
    QTemporaryDir emptyPath;
    std::string socket = runtime.filePath("pipewire-0").toStdString();
    Environment server{"TAVRIN_AUDIO_SERVER", nullptr};
    Environment machine{"TAVRIN_AUDIO_MACHINE", nullptr};
    Environment remote{"PIPEWIRE_REMOTE", nullptr};
    Environment folder{"PIPEWIRE_RUNTIME_DIR", runtime.path().toUtf8().constData()};
};

TEST_F(AudioServerChoiceTest, ASessionWithoutPipeWireGetsTheSimulatedMachineAtOnce) {
    using Because = AudioServer::SimulatedBecause;
    {
        // A runtime folder, no socket and no pipewire program to make one.
        Environment path("PATH", emptyPath.path().toUtf8().constData());
        EXPECT_EQ(AudioServer::pipeWireSocketToAwait(), "");
        EXPECT_EQ(chooseAfresh(), Because::noPipeWire);
    }
    {
        // No runtime folder at all.
        Environment gone("PIPEWIRE_RUNTIME_DIR", "/nonexistent/tavrin-runtime");
        EXPECT_EQ(AudioServer::pipeWireSocketToAwait(), "");
        EXPECT_EQ(chooseAfresh(), Because::noPipeWire);
    }
    // Asked for: never a wait, whatever the session has.
    Environment asked("TAVRIN_AUDIO_SERVER", "simulated");
    EXPECT_EQ(AudioServer::pipeWireSocketToAwait(), "");
    EXPECT_EQ(chooseAfresh(), Because::asked);
}

TEST_F(AudioServerChoiceTest, ASocketThatDoesNotAnswerYetIsWaitedForUntilTheWaitIsGivenUp) {
    using Because = AudioServer::SimulatedBecause;
    // A daemon's socket, bound but not listening yet.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    {
        // The socket is there: waited for, even without a pipewire program in sight.
        Environment path("PATH", emptyPath.path().toUtf8().constData());
        EXPECT_EQ(AudioServer::pipeWireSocketToAwait(), socket);
    }
    AudioServer::install(nullptr);
    AudioServer::stopWaitingForPipeWire();
    EXPECT_EQ(AudioServer::pipeWireSocketToAwait(), "") << "a wait given up starts again";
    std::string error;
    ASSERT_TRUE(AudioServer::select(&error)) << error;
    EXPECT_EQ(AudioServer::simulatedBecause(), Because::pipeWireDidNotAnswer);
    ::close(fd);
}

} // namespace
} // namespace tavrin::platform::audio

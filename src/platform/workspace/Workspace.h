#pragma once

#include <QObject>
#include <QString>
#include <optional>

/// The desktop's workspace: which application is in front, and the news that another
/// one came to the front.
///
/// Applications are named by a bundle identifier: on Linux the desktop-file id of the
/// application ("org.gnome.Rhythmbox3"), else its window class; and a name for people.
///
/// Threading: main thread; applicationActivated is emitted on the main thread.
namespace tavrin::platform::workspace {

struct RunningApplication {
    QString bundleID;
    QString name;
    qint64 pid = 0;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Workspace() override = default;

    /// False where the frontmost application cannot be known (a Wayland session): rules
    /// on the front application then never match.
    virtual bool isAvailable() const = 0;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;

Q_SIGNALS:
    /// Another application came to the front; nullopt when the notice carried none.
    void
    applicationActivated(const std::optional<tavrin::platform::workspace::RunningApplication>& app);
};

/// The simulated machine's workspace: tests and self-checks say which client is in
/// front. [main thread]
class SimulatedWorkspace final : public Workspace {
    Q_OBJECT

public:
    using Workspace::Workspace;

    bool isAvailable() const override { return available_; }
    std::optional<RunningApplication> frontmostApplication() const override { return front_; }

    void setAvailable(bool available) { available_ = available; }
    /// Brings the application to the front and announces it (also when it already was).
    void activate(const std::optional<RunningApplication>& app);

private:
    std::optional<RunningApplication> front_;
    bool available_ = true;
};

} // namespace tavrin::platform::workspace

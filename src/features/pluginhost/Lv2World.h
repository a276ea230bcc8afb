#pragma once

#include "features/pluginhost/TurtleProbe.h"

#include <QString>
#include <QStringList>
#include <lilv/lilv.h>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

/// How a plug-in's audio ports meet the stereo chain.
enum class Lv2Layout {
    stereo,      ///< two inputs, two outputs
    dualMono,    ///< one input, one output: one instance per channel
    unsupported, ///< anything else (refused with a sentence)
};

/// A plug-in's own X11 window, as its Turtle data describes it.
struct Lv2X11UI {
    QString uri;
    /// The shared object that holds the UI (a local path).
    QString binaryPath;
    /// The UI's bundle folder, with a trailing slash.
    QString bundlePath;
    /// Features the UI requires that the editor windows do not give; empty when it can
    /// be shown.
    QStringList missingFeatures;

    bool operator==(const Lv2X11UI&) const = default;
};

/// What the host needs to know about one LV2 plug-in, read from its Turtle data only
/// (never from its binary).
struct Lv2PluginFacts {
    QString uri;
    QString name;
    QString author;
    QString className; ///< the label of the plug-in's class ("Amplifier", "Generator")
    int audioInputs = 0;
    int audioOutputs = 0;
    bool isInstrument = false;
    bool hasOwnUI = false;
    /// One of its UIs is an X11 window (ui:X11UI).
    bool hasX11UI = false;
    /// The first of its X11 UIs; none when it has none.
    std::optional<Lv2X11UI> x11UI;
    Lv2Layout layout = Lv2Layout::unsupported;
    /// Features the plug-in requires that the host does not give; empty when it can run.
    QStringList missingFeatures;
    /// Ports the host cannot connect (CV or unknown types that are not optional).
    int unconnectablePorts = 0;

    /// Audio in and out: the plug-in processes sound rather than making it.
    bool isEffect() const { return audioInputs > 0 && audioOutputs > 0 && !isInstrument; }
    /// An effect the chain can host as it stands.
    bool isHostable() const {
        return isEffect() && layout != Lv2Layout::unsupported && missingFeatures.isEmpty() &&
               unconnectablePorts == 0;
    }
    /// Why a plug-in that is an effect cannot be hosted; empty when it can.
    QString refusal() const;
};

/// One lilv world and the URI nodes the host asks about. A world is loaded either from
/// a list of folders (the host's plug-in path) or from one bundle alone (a scratch
/// world that validates a bundle before it is installed). Loading reads Turtle only;
/// binaries are opened only by instantiation.
///
/// Threading: a world is used by one thread at a time (lilv worlds are not
/// thread-safe); it is shared (shared_ptr) only so that instances made from it keep
/// it alive.
class Lv2World {
public:
    /// Loads every bundle in `folders` (in order; empty means LV2_PATH, else lilv's
    /// default path). A bundle whose Turtle is unsafe to parse (too large, nested too
    /// deeply, a data file that is not a regular file) is skipped with a log line; one
    /// the probe crashed on is remembered (Lv2DiscoveryGuard) and left out unread,
    /// named in the log once a run, until it changes.
    static std::shared_ptr<Lv2World> fromFolders(const QStringList& folders);
    /// Why the bundle at `bundlePath` must not be loaded, or nothing: the Turtle probe
    /// read it whole (TurtleProbe::problemInBundle()), its descriptions pass
    /// TurtleCheck::problemInBundle() and each of its plug-ins numbers its ports 0, 1, 2…
    /// (portIndexProblem()).
    /// `failure`, when given, says whose fault a refusal by the probe is (none for any
    /// other refusal).
    static std::optional<QString> unsafeBundleProblem(const QString& bundlePath,
                                                      TurtleProbe::Failure* failure = nullptr);
    /// Why the library must not be asked for `plugin`'s ports (it sizes a table by the
    /// largest index), or nothing: each port has one index, from 0 to
    /// TurtleCheck::kMaxPortIndex, and together they run from 0 without gap or repeat.
    /// Reads the plug-in's data files, so the bundle must have passed problemInBundle().
    std::optional<QString> portIndexProblem(const LilvPlugin* plugin) const;
    /// Loads the one bundle at `bundlePath` (a folder), nothing else.
    static std::shared_ptr<Lv2World> fromBundle(const QString& bundlePath);
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    LilvWorld* world() const { return world_; }
    const LilvPlugins* plugins() const;
    const LilvPlugin* plugin(const QString& uri) const;
    Lv2PluginFacts facts(const LilvPlugin* plugin) const;
    /// Every plug-in whose bundle is the given folder (absolute, with or without a
    /// trailing slash).
    std::vector<const LilvPlugin*> pluginsInBundle(const QString& bundlePath) const;

    /// The URIs of the features the host gives every plug-in.
    static const QStringList& givenFeatures();
    /// The URIs of the features the editor windows give a plug-in's own X11 UI.
    static const QStringList& givenUiFeatures();

    struct Nodes;
    const Nodes& nodes() const { return *nodes_; }

private:
    Lv2World();
    LilvWorld* world_ = nullptr;
    std::unique_ptr<Nodes> nodes_;
};

/// URI nodes of one world.
struct Lv2World::Nodes {
    explicit Nodes(LilvWorld* world);
    ~Nodes();
    LilvNode* audioPort;
    LilvNode* controlPort;
    LilvNode* atomPort;
    LilvNode* inputPort;
    LilvNode* outputPort;
    LilvNode* connectionOptional;
    LilvNode* reportsLatency;
    LilvNode* instrument;
    LilvNode* maintainerName;
    LilvNode* rdfsLabel;
    LilvNode* rdfType;
};

/// A file: URI as a local path; empty when the URI is not a local file.
QString lv2PathOfUri(const LilvNode* node);

} // namespace tavrin

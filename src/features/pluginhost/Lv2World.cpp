/*
 * Loads LV2 bundles into lilv worlds and draws from them the facts that decide whether a plug-in
 * can be hosted. fromFolders() goes through the folders bundle by bundle and loads one only after
 * unsafeBundleProblem() has found nothing, which itself uses a scratch world from fromBundle() for
 * its last check. Bundles that crash the probe are remembered by Lv2DiscoveryGuard and skipped
 * without being read. facts() then copies what the host needs about a plug-in into plain values,
 * and refusal() turns those into a message. The LilvPlugin pointers handed out belong to their
 * world and die with it.
 */
#include "features/pluginhost/Lv2World.h"

#include "features/pluginhost/Lv2DiscoveryGuard.h"
#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/TurtleProbe.h"
#include "platform/log/Log.h"
#include "state/NameLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <mutex>

namespace tavrin {

namespace {

// Takes over the node and frees it, so it is meant for lilv calls whose result the caller owns; a
// node borrowed from a plug-in or a collection must not be passed. A null node gives an empty
// string.
QString takeString(LilvNode* node) {
    QString s = node != nullptr ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
    lilv_node_free(node);
    return s;
}

// lilv's own default search path on this system.
constexpr const char* kLilvDefaultPath =
    "~/.lv2:/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2:/usr/local/lib/lv2";

// Gives a bundle path one spelling, so that paths can be compared as text: "/a//b.lv2" and
// "/a/b.lv2/" both become "/a/b.lv2/". The final slash also marks the bundle's URI as a directory,
// against which the file names in its manifest are resolved. Links are not resolved, and an empty
// path turns into "/", so callers that care test for empty first.
QString bundleKey(const QString& path) {
    QString p = QDir::cleanPath(path);
    return p.endsWith('/') ? p : p + '/';
}

} // namespace

QString lv2PathOfUri(const LilvNode* node) {
    if (node == nullptr || !lilv_node_is_uri(node))
        return {};
    const QUrl url(QString::fromUtf8(lilv_node_as_uri(node)));
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The first reason that applies is the one told, from what the plug-in is down to single ports. An
// empty string means that none of these reasons stands against hosting it.
QString Lv2PluginFacts::refusal() const {
    if (!isEffect())
        return QCoreApplication::translate("Lv2", "“%1” isn’t an effect.").arg(name);
    if (layout == Lv2Layout::unsupported)
        return QCoreApplication::translate(
                   "Lv2", "“%1” has %2 audio inputs and %3 outputs. Tavrin hosts mono and "
                          "stereo effects only.")
            .arg(name)
            .arg(audioInputs)
            .arg(audioOutputs);
    if (!missingFeatures.isEmpty())
        return QCoreApplication::translate("Lv2",
                                           "“%1” needs host features Tavrin doesn’t offer (%2).")
            .arg(name, missingFeatures.join(", "));
    if (unconnectablePorts > 0)
        return QCoreApplication::translate("Lv2", "“%1” has ports Tavrin can’t connect.").arg(name);
    return {};
}

// These nodes are made once per world because facts() compares them with the types of each port. A
// node added here also needs a place in the destructor's list, or it leaks.
Lv2World::Nodes::Nodes(LilvWorld* w)
    : audioPort(lilv_new_uri(w, LV2_CORE__AudioPort))
    , controlPort(lilv_new_uri(w, LV2_CORE__ControlPort))
    , atomPort(lilv_new_uri(w, LV2_ATOM__AtomPort))
    , inputPort(lilv_new_uri(w, LV2_CORE__InputPort))
    , outputPort(lilv_new_uri(w, LV2_CORE__OutputPort))
    , connectionOptional(lilv_new_uri(w, LV2_CORE__connectionOptional))
    , reportsLatency(lilv_new_uri(w, LV2_CORE__reportsLatency))
    , instrument(lilv_new_uri(w, LV2_CORE__InstrumentPlugin))
    , maintainerName(lilv_new_uri(w, "http://xmlns.com/foaf/0.1/name"))
    , rdfsLabel(lilv_new_uri(w, "http://www.w3.org/2000/01/rdf-schema#label"))
    , rdfType(lilv_new_uri(w, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type")) {}

Lv2World::Nodes::~Nodes() {
    for (LilvNode* n : {audioPort, controlPort, atomPort, inputPort, outputPort, connectionOptional,
                        reportsLatency, instrument, maintainerName, rdfsLabel, rdfType})
        lilv_node_free(n);
}

// nodes_ is built from world_, so world_ has to stay declared before it in the class.
Lv2World::Lv2World()
    : world_(lilv_world_new())
    , nodes_(std::make_unique<Nodes>(world_)) {
    // A dynamic manifest is a bundle's code run while its description is read, before
    // anyone chose to run the plug-in.
    LilvNode* no = lilv_new_bool(world_, false);
    // Set in the constructor, so it holds before either factory loads its first bundle.
    lilv_world_set_option(world_, LILV_OPTION_DYN_MANIFEST, no);
    lilv_node_free(no);
}

Lv2World::~Lv2World() {
    // The nodes were made in this world and have to be freed while it still exists.
    nodes_.reset();
    lilv_world_free(world_);
}

// An empty list means the system's own folders: those in LV2_PATH when it is set and not empty,
// otherwise the default path above.
std::shared_ptr<Lv2World> Lv2World::fromFolders(const QStringList& folders) {
    std::shared_ptr<Lv2World> w(new Lv2World());
    QStringList path = folders;
    if (path.isEmpty()) {
        const QString configured = qEnvironmentVariable("LV2_PATH");
        path = (configured.isEmpty() ? QString::fromLatin1(kLilvDefaultPath) : configured)
                   .split(':', Qt::SkipEmptyParts);
        // QDir does not expand a tilde, so it is done here. Dropping one character keeps the
        // slash: "~/.lv2" becomes the home folder followed by "/.lv2".
        for (QString& folder : path)
            if (folder.startsWith(QLatin1String("~/")))
                folder = QDir::homePath() + folder.mid(1);
    }
    LilvNode* lv2Path = lilv_new_string(w->world_, path.join(':').toUtf8().constData());
    lilv_world_set_option(w->world_, LILV_OPTION_LV2_PATH, lv2Path);
    lilv_node_free(lv2Path);
    // Bundle by bundle rather than lilv_world_load_all: each one's Turtle is checked
    // before the parser, which recurses on nesting, sees it.
    static const platform::log::Logger log = platform::log::makeLogger("au-discovery");
    Lv2DiscoveryGuard& guard = Lv2DiscoveryGuard::shared();
    // Once per bundle and reason a run, however many passes find it again.
    const auto tell = [](const QString& bundle, const QString& why) {
        // The set outlives the call and is shared by all calls, which may run on different
        // threads, so the lock covers both the lookup and the insertion.
        static std::mutex toldMutex;
        static QSet<QString> told;
        const std::lock_guard lock(toldMutex);
        if (told.contains(bundle + '\n' + why))
            return;
        told.insert(bundle + '\n' + why);
        log.info("Skipped the LV2 bundle {}: {}", bundle.toStdString(), why.toStdString());
    };
    for (const QString& folder : path) {
        // Hidden folders count too, and sorting by name makes the load order within a folder
        // repeatable.
        const auto bundles = QDir(folder).entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo& bundle : bundles) {
            if (!QFileInfo::exists(bundle.filePath() + "/manifest.ttl"))
                continue;
            // The guard knows a bundle by its resolved path, so one reached through a link is
            // recognised as the same bundle.
            const QString real = bundle.canonicalFilePath();
            // A bundle the reader crashed on, at this start or an earlier one, stays out
            // unread until it changes.
            const auto keptOff = [&](const QString& crash) {
                tell(bundle.filePath(),
                     crash + QStringLiteral("; it is left out until it changes"));
            };
            // Asked before anything of the bundle is parsed, since parsing is what crashed the
            // last time.
            if (const auto crashed = guard.keptOff(real)) {
                keptOff(*crashed);
                continue;
            }
            TurtleProbe::Failure failure = TurtleProbe::Failure::none;
            if (const auto problem = unsafeBundleProblem(bundle.filePath(), &failure)) {
                // Only a crash is remembered. A bundle refused for another reason is examined
                // again on the next pass, so a corrected one is picked up without the guard having
                // to notice the change.
                if (failure == TurtleProbe::Failure::crashed) {
                    guard.remember(real, *problem);
                    keptOff(*problem);
                } else {
                    tell(bundle.filePath(), *problem);
                }
                continue;
            }
            // The URL is encoded, since a space or a non-ASCII letter in the path would not make a
            // valid URI.
            const QByteArray uri = QUrl::fromLocalFile(bundleKey(bundle.filePath())).toEncoded();
            LilvNode* node = lilv_new_uri(w->world_, uri.constData());
            lilv_world_load_bundle(w->world_, node);
            lilv_node_free(node);
        }
    }
    // Both calls work on what has been loaded so far, so they come after the bundles, and the
    // classes come second because they are read from the specifications.
    lilv_world_load_specifications(w->world_);
    lilv_world_load_plugin_classes(w->world_);
    return w;
}

// The order matters, as each step relies on the one before: the probe, then the Turtle check, and
// last a real load into a scratch world. The failure argument is written only when the probe
// refuses, so the caller has to set it to none beforehand, as fromFolders() does.
std::optional<QString> Lv2World::unsafeBundleProblem(const QString& bundlePath,
                                                     TurtleProbe::Failure* failure) {
    const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
    if (bundle.isEmpty())
        return QStringLiteral("the bundle cannot be resolved");
    // The libraries read it here only once they survived it in the probe.
    if (auto refused = TurtleProbe::problemInBundle(bundle)) {
        if (failure != nullptr)
            *failure = refused->failure;
        return refused->message;
    }
    if (auto problem = TurtleCheck::problemInBundle(bundle))
        return problem->file + ": " + problem->reason;
    // Safe to parse now: the port indexes each plug-in ends up with, in a scratch world.
    const auto scratch = fromBundle(bundle);
    for (const LilvPlugin* plugin : scratch->pluginsInBundle(bundle))
        if (auto problem = scratch->portIndexProblem(plugin))
            return *problem;
    return std::nullopt;
}

// Works on the plain lv2:port and lv2:index statements rather than lilv's port functions. Each
// port needs exactly one integer index, no two ports may share one, and the indexes may leave no
// gap.
std::optional<QString> Lv2World::portIndexProblem(const LilvPlugin* plugin) const {
    LilvNode* portPredicate = lilv_new_uri(world_, LV2_CORE__port);
    LilvNode* indexPredicate = lilv_new_uri(world_, LV2_CORE__index);
    LilvNodes* ports = lilv_plugin_get_value(plugin, portPredicate);
    std::vector<bool> used;
    std::optional<QString> problem;
    LILV_FOREACH(nodes, i, ports) {
        LilvNodes* indexes =
            lilv_world_find_nodes(world_, lilv_nodes_get(ports, i), indexPredicate, nullptr);
        // No index and several indexes both end as null here, which leaves ok false and the port
        // refused.
        const LilvNode* index = indexes != nullptr && lilv_nodes_size(indexes) == 1
                                    ? lilv_nodes_get_first(indexes)
                                    : nullptr;
        bool ok = false;
        // The number is parsed from its text because toInt() reports one too large for an int by
        // leaving ok false.
        const int value = index != nullptr && lilv_node_is_int(index)
                              ? QString::fromUtf8(lilv_node_as_string(index)).toInt(&ok)
                              : -1;
        if (ok && value >= 0 && value <= TurtleCheck::kMaxPortIndex) {
            if (std::size_t(value) >= used.size())
                used.resize(std::size_t(value) + 1, false);
            // The second port to claim an index finds it marked and is refused: with indexes 0, 1
            // and 1, the third port fails.
            ok = !used[std::size_t(value)];
            used[std::size_t(value)] = true;
        }
        lilv_nodes_free(indexes);
        if (!ok) {
            // Leaves the loop without returning, so that the nodes below are still freed.
            problem = QStringLiteral("a port of %1 has no single small index, or shares it")
                          .arg(QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
            break;
        }
    }
    lilv_nodes_free(ports);
    lilv_node_free(indexPredicate);
    lilv_node_free(portPredicate);
    // Indexes 0 and 2 leave used as true, false, true, and the false at 1 is the gap. A plug-in
    // without ports leaves it empty and passes.
    if (!problem && std::find(used.begin(), used.end(), false) != used.end())
        problem = QStringLiteral("the ports of %1 leave gaps in their indexes")
                      .arg(QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
    return problem;
}

// Runs no checks of its own; unsafeBundleProblem() gets here only after the probe and the Turtle
// check have let the bundle through.
std::shared_ptr<Lv2World> Lv2World::fromBundle(const QString& bundlePath) {
    std::shared_ptr<Lv2World> w(new Lv2World());
    // An empty path keeps lilv from reading any installed bundle into the scratch world.
    LilvNode* none = lilv_new_string(w->world_, "");
    lilv_world_set_option(w->world_, LILV_OPTION_LV2_PATH, none);
    lilv_node_free(none);
    const QByteArray uri = QUrl::fromLocalFile(bundleKey(bundlePath)).toEncoded();
    LilvNode* bundle = lilv_new_uri(w->world_, uri.constData());
    lilv_world_load_bundle(w->world_, bundle);
    lilv_node_free(bundle);
    return w;
}

const LilvPlugins* Lv2World::plugins() const {
    return lilv_world_get_all_plugins(world_);
}

// Null when this world holds no plug-in of that URI.
const LilvPlugin* Lv2World::plugin(const QString& uri) const {
    LilvNode* node = lilv_new_uri(world_, uri.toUtf8().constData());
    const LilvPlugin* p = lilv_plugins_get_by_uri(plugins(), node);
    lilv_node_free(node);
    return p;
}

// Both sides go through bundleKey(), so a final slash makes no difference, but a bundle loaded
// through a link is found only under the path it was loaded by.
std::vector<const LilvPlugin*> Lv2World::pluginsInBundle(const QString& bundlePath) const {
    const QString key = bundleKey(bundlePath);
    std::vector<const LilvPlugin*> out;
    LILV_FOREACH(plugins, i, plugins()) {
        const LilvPlugin* p = lilv_plugins_get(plugins(), i);
        if (bundleKey(lv2PathOfUri(lilv_plugin_get_bundle_uri(p))) == key)
            out.push_back(p);
    }
    return out;
}

// facts() reports a required feature that is absent here as missing, and refusal() then turns the
// plug-in down. Adding a URI is therefore a promise that the host really provides it.
const QStringList& Lv2World::givenFeatures() {
    static const QStringList features = {
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_LOG__log,
        LV2_STATE__makePath,
        LV2_STATE__mapPath,
        LV2_WORKER__schedule,
        // Properties that some plug-ins list as features: the host meets them anyway
        // (real-time render thread, separate input and output buffers).
        LV2_CORE__hardRTCapable,
        LV2_CORE__inPlaceBroken,
    };
    return features;
}

// These are the same five that Lv2UiHost::open() passes to a UI. The two have to change together,
// or a UI would be opened without a feature it requires.
const QStringList& Lv2World::givenUiFeatures() {
    static const QStringList features = {
        LV2_URID__map, LV2_URID__unmap, LV2_UI__parent, LV2_UI__resize, LV2_UI__idleInterface,
    };
    return features;
}

// Everything is copied into the result, so the facts stay usable after the world is gone.
// Collections that lilv returns here are owned by this method and freed; the plug-in's URI is
// borrowed and is not.
Lv2PluginFacts Lv2World::facts(const LilvPlugin* plugin) const {
    Lv2PluginFacts f;
    f.uri = QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
    // Names from the bundle's description: bounded as every name from a file.
    f.name = boundedName(takeString(lilv_plugin_get_name(plugin)));
    if (f.name.isEmpty())
        f.name = boundedName(f.uri);
    f.author = boundedName(takeString(lilv_plugin_get_author_name(plugin)));
    // The types are read directly: a world limited to a few folders may not hold the
    // LV2 class hierarchy that lilv_plugin_get_class() relies on.
    LilvNodes* types = lilv_plugin_get_value(plugin, nodes_->rdfType);
    LILV_FOREACH(nodes, i, types) {
        const LilvNode* type = lilv_nodes_get(types, i);
        if (lilv_node_equals(type, nodes_->instrument))
            f.isInstrument = true;
        const QString uri = QString::fromUtf8(lilv_node_as_uri(type));
        // Takes the first LV2 core class that says more than plain Plugin and shortens it for
        // display: ReverbPlugin becomes "Reverb".
        if (f.className.isEmpty() && uri.startsWith(LV2_CORE_PREFIX) && uri != LV2_CORE__Plugin) {
            f.className = uri.mid(int(std::strlen(LV2_CORE_PREFIX)));
            if (f.className.endsWith("Plugin") && f.className != "Plugin")
                f.className.chop(6);
        }
    }
    lilv_nodes_free(types);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // Audio ports are counted by direction. Of the others, a port is a problem when it is
        // neither control nor atom and does not say it may stay unconnected; a CV port without
        // connectionOptional is one such case.
        if (lilv_port_is_a(plugin, port, nodes_->audioPort)) {
            if (lilv_port_is_a(plugin, port, nodes_->inputPort))
                ++f.audioInputs;
            else if (lilv_port_is_a(plugin, port, nodes_->outputPort))
                ++f.audioOutputs;
        } else if (!lilv_port_is_a(plugin, port, nodes_->controlPort) &&
                   !lilv_port_is_a(plugin, port, nodes_->atomPort) &&
                   !lilv_port_has_property(plugin, port, nodes_->connectionOptional)) {
            ++f.unconnectablePorts;
        }
    }
    // One input with one output is hosted as dual mono. Any other pair, such as 1 in and 2 out,
    // leaves layout at its initial value.
    if (f.audioInputs == 2 && f.audioOutputs == 2)
        f.layout = Lv2Layout::stereo;
    else if (f.audioInputs == 1 && f.audioOutputs == 1)
        f.layout = Lv2Layout::dualMono;
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH(nodes, i, required) {
        const QString uri = QString::fromUtf8(lilv_node_as_uri(lilv_nodes_get(required, i)));
        if (!givenFeatures().contains(uri))
            f.missingFeatures << uri;
    }
    lilv_nodes_free(required);
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    f.hasOwnUI = uis != nullptr && lilv_uis_size(uis) > 0;
    if (f.hasOwnUI) {
        LilvNode* x11 = lilv_new_uri(world_, LV2_UI__X11UI);
        LilvNode* requiredFeature = lilv_new_uri(world_, LV2_CORE__requiredFeature);
        LILV_FOREACH(uis, i, uis) {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (!lilv_ui_is_a(ui, x11))
                continue;
            f.hasX11UI = true;
            // The first X11 UI listed is the one described; later ones add nothing.
            if (f.x11UI)
                continue;
            Lv2X11UI own;
            own.uri = QString::fromUtf8(lilv_node_as_uri(lilv_ui_get_uri(ui)));
            own.binaryPath = lv2PathOfUri(lilv_ui_get_binary_uri(ui));
            own.bundlePath = lv2PathOfUri(lilv_ui_get_bundle_uri(ui));
            if (!own.bundlePath.isEmpty())
                own.bundlePath = bundleKey(own.bundlePath);
            // Asked of the world by the UI's URI, because the plug-in's own required features do
            // not include those of its UI.
            LilvNodes* uiRequired =
                lilv_world_find_nodes(world_, lilv_ui_get_uri(ui), requiredFeature, nullptr);
            LILV_FOREACH(nodes, j, uiRequired) {
                const LilvNode* feature = lilv_nodes_get(uiRequired, j);
                const QString uri = QString::fromUtf8(lilv_node_as_string(feature));
                if (!givenUiFeatures().contains(uri))
                    own.missingFeatures << uri;
            }
            lilv_nodes_free(uiRequired);
            f.x11UI = std::move(own);
        }
        lilv_node_free(requiredFeature);
        lilv_node_free(x11);
    }
    // Freed last, since the ui pointers used in the loop belong to this collection.
    lilv_uis_free(uis);
    return f;
}

} // namespace tavrin

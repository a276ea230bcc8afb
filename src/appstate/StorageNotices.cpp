/*
 * Keeps a field for each kind of storage trouble and derives the one notice to show from them. The
 * reporting methods change their field inside update(), which compares the notice before and after
 * and signals only a visible difference. A less pressing trouble is thus recorded silently and
 * comes up once those above it are gone. dismiss() clears just what stands behind the notice
 * shown, so the next one may take its place at once.
 */
#include "appstate/StorageNotices.h"

#include <QCoreApplication>

namespace tavrin {

namespace {
QString text(const char* source) {
    return QCoreApplication::translate("StorageNotices", source);
}
} // namespace

// The order of the checks is the order of priority, and a new kind must be placed accordingly.
// Nothing is cached: the notice is built and translated at each call.
std::optional<StorageNotices::Notice> StorageNotices::current() const {
    if (saveError_)
        return Notice{Kind::saveFailed, text("Your settings couldn't be saved"),
                      *saveError_ + QLatin1Char(' ') +
                          text("Your changes stay in effect while Tavrin runs, and it tries "
                               "again with your next change.")};
    if (stateUnreadable_) {
        // A copy path alone raises no notice; it only changes this sentence. When stateKeptAs()
        // arrives while this notice shows, the detail differs and changed() goes out.
        const QString kept =
            stateCopy_ ? text("A copy of the damaged file was kept as “%1”.").arg(*stateCopy_)
                       : text("The damaged file stays as it is until your next change, which "
                              "keeps a copy of it first.");
        return Notice{Kind::unreadableState, text("Your saved settings couldn't be read"),
                      text("Tavrin started with its default settings.") + QLatin1Char(' ') + kept};
    }
    // The optional tells whether there was an interruption, the string which plug-in it was: an
    // empty name still gives a notice, with the general wording.
    if (interruptedPlugin_)
        return Notice{Kind::interruptedPluginState, text("A plug-in started without its settings"),
                      interruptedPlugin_->isEmpty()
                          ? text("Tavrin stopped while it restored a plug-in's saved settings "
                                 "last time, so it started your plug-ins without them.")
                          : text("Tavrin stopped while it restored the saved settings of “%1” "
                                 "last time, so it started that plug-in without them.")
                                .arg(*interruptedPlugin_)};
    // Both lists share one notice. With names in each, the detail holds both sentences, the
    // unreadable plug-ins first.
    if (!unreadablePlugins_.isEmpty() || !slowPlugins_.isEmpty()) {
        QStringList details;
        if (!unreadablePlugins_.isEmpty())
            details << text("The saved settings of these plug-ins couldn't be read, so they "
                            "started with their own: %1.")
                           .arg(unreadablePlugins_.join(QStringLiteral(", ")));
        if (!slowPlugins_.isEmpty())
            details << text("Reading the saved settings of these plug-ins took too long, so "
                            "they started with their own; applying them again may work: %1.")
                           .arg(slowPlugins_.join(QStringLiteral(", ")));
        return Notice{Kind::unreadablePluginStates,
                      text("Some plug-ins started without their "
                           "settings"),
                      details.join(QLatin1Char(' '))};
    }
    if (!skippedPresets_.isEmpty())
        return Notice{Kind::unreadablePresets, text("Some presets couldn't be read"),
                      text("These files in the presets folder were skipped: %1.")
                          .arg(skippedPresets_.join(QStringLiteral(", ")))};
    return std::nullopt;
}

void StorageNotices::update(const std::function<void()>& change) {
    // The whole notice is compared, not just its kind. With “A” listed as unreadable, adding “B”
    // turns the list into “A, B” and signals; reporting “A” again changes nothing and stays
    // silent.
    const auto before = current();
    change();
    if (current() != before)
        Q_EMIT changed();
}

void StorageNotices::saveFinished(const std::optional<QString>& error) {
    // An empty `error` clears the failure, which may uncover a notice that waited behind it.
    update([&] { saveError_ = error; });
}

void StorageNotices::stateUnreadable() {
    update([&] { stateUnreadable_ = true; });
}

void StorageNotices::stateKeptAs(const QString& copyPath) {
    update([&] { stateCopy_ = copyPath; });
}

void StorageNotices::presetsSkipped(const QStringList& fileNames) {
    // Replaces the whole list, unlike the plug-in lists, which grow by one name at a time.
    update([&] { skippedPresets_ = fileNames; });
}

void StorageNotices::pluginStateInterrupted(const QString& unitName) {
    update([&] { interruptedPlugin_ = unitName; });
}

void StorageNotices::pluginStateUnreadable(const QString& unitName, bool slow) {
    update([&] {
        // A name is kept once per list, so a plug-in reported both ways appears in both sentences.
        QStringList& list = slow ? slowPlugins_ : unreadablePlugins_;
        if (!list.contains(unitName))
            list << unitName;
    });
}

void StorageNotices::dismiss() {
    // Taken before the change, so that the switch clears the notice that was on show and not the
    // one that follows it.
    const auto shown = current();
    if (!shown)
        return;
    update([&] {
        switch (shown->kind) {
        case Kind::saveFailed:
            saveError_.reset();
            break;
        case Kind::unreadableState:
            stateUnreadable_ = false;
            break;
        case Kind::interruptedPluginState:
            interruptedPlugin_.reset();
            break;
        case Kind::unreadablePluginStates:
            unreadablePlugins_.clear();
            slowPlugins_.clear();
            break;
        case Kind::unreadablePresets:
            skippedPresets_.clear();
            break;
        }
    });
}

} // namespace tavrin

#include "moc_StorageNotices.cpp"

/*
 * Presents the preset library as a button face and a menu, and passes the user's choices back
 * through control_. No preset state is kept here: the getters ask control_ on each call, and its
 * changed signal is relayed so that views read them again. control_ is held by reference and must
 * outlive its use here.
 */
#include "pages/equalizer/PresetQuickAction.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace tavrin::pages::equalizer {

namespace {
QString quickText(const char* text) {
    return QCoreApplication::translate("PresetQuickAction", text);
}
} // namespace

PresetQuickAction::PresetQuickAction(PresetQuickControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    connect(&control_, &PresetQuickControl::changed, this, &PresetQuickAction::changed);
}

QString PresetQuickAction::title() const {
    const auto active = control_.activePreset();
    return active ? active->displayName() : quickText("No preset");
}

bool PresetQuickAction::isEdited() const {
    // Only what the preset stores counts: an equalizer preset is not edited because the
    // volume moved.
    const auto active = control_.activePreset();
    // With no active preset the answer is false and the comparison is never made.
    return active && control_.differsFromLive(*active);
}

QString PresetQuickAction::face() const {
    return isEdited() ? title() + QStringLiteral(" •") : title();
}

QVariantList PresetQuickAction::items() const {
    QVariantList out;
    const auto active = control_.activePreset();
    // Worked out once, since only the active preset's row can carry the bullet.
    const bool edited = isEdited();
    for (const Preset& preset : control_.presets()) {
        const bool isActive = active && active->id == preset.id;
        out.append(QVariantMap{
            {QStringLiteral("id"), preset.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("text"), isActive && edited
                                         ? preset.displayName() + QStringLiteral(" •")
                                         : preset.displayName()},
            {QStringLiteral("active"), isActive},
        });
    }
    return out;
}

QString PresetQuickAction::updateTitle() const {
    if (!isEdited())
        return {};
    // The dereference relies on the check above: isEdited() is true only with an active preset.
    return quickText("Update Equalizer in “%1”").arg(control_.activePreset()->displayName());
}

void PresetQuickAction::choose(const QString& presetId) {
    // Accepts the brace-less form that items() hands out. Text that is no UUID becomes a null id
    // and is ignored.
    const QUuid id(presetId);
    if (id.isNull())
        return;
    for (const Preset& preset : control_.presets()) {
        if (preset.id == id) {
            // Copied: applying can change the library.
            const Preset chosen = preset;
            control_.applyPreset(chosen);
            // Leaving at once matters: the vector being looped over may have changed.
            return;
        }
    }
}

bool PresetQuickAction::canSave(const QString& name) {
    return !name.trimmed().isEmpty();
}

void PresetQuickAction::saveAs(const QString& name) {
    // Trimming serves only the check; the name is passed on as typed.
    if (canSave(name))
        control_.saveEQAsPreset(name);
}

void PresetQuickAction::update() {
    control_.saveEQToActivePreset();
}

} // namespace tavrin::pages::equalizer

#include "moc_PresetQuickAction.cpp"

/*
 * Adapts two stores to the user interface: theme, modules and appearance through one class, the
 * equalizer correction through the other. Reads go to the attached store and fall back to fixed
 * values while there is none; writes are then dropped. A setter does not announce its own write:
 * it changes the store, whose signals setStore has tied to the single changed signal, and that
 * makes bound properties read again. Theme edits share one path, in which a complete Theme is
 * built locally and handed to writeTheme.
 */
#include "design/CustomizationViewModel.h"

#include "design/DesignTheme.h"
#include "design/ThemeResolution.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::design {
namespace {

// A function-local static, because theme() returns a reference that must outlive the call when no
// store is attached. themeIsDefault() and resetTheme() use the same object, so a reset theme
// compares as default.
const Theme& defaultTheme() {
    static const Theme theme;
    return theme;
}

const UICustomizationState& emptyUI() {
    static const UICustomizationState ui;
    return ui;
}

} // namespace

CustomizationViewModel::CustomizationViewModel(QObject* parent)
    : QObject(parent) {
    // Accent and preset swatches can fall back to the system accent held by DesignTheme, so its
    // changes must refresh this object even when the store has not moved.
    connect(&DesignTheme::instance(), &DesignTheme::changed, this,
            &CustomizationViewModel::changed);
}

void CustomizationViewModel::setStore(CustomizationStore* store) {
    if (store_ == store)
        return;
    // The old store must be cut off first, or its edits would go on raising changed here. The
    // QPointer reads as null once a store is destroyed, so the reads below then return their
    // defaults.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &CustomizationStore::uiChanged, this, &CustomizationViewModel::changed);
        connect(store_, &CustomizationStore::appearanceChanged, this,
                &CustomizationViewModel::changed);
    }
    Q_EMIT changed();
}

const Theme& CustomizationViewModel::theme() const {
    return store_ ? store_->ui().theme : defaultTheme();
}

void CustomizationViewModel::writeTheme(const Theme& theme) {
    if (store_)
        store_->setTheme(theme);
}

int CustomizationViewModel::appearance() const {
    return store_ ? int(store_->appearance()) : 0;
}

void CustomizationViewModel::setAppearance(int value) {
    // The value comes from QML as a plain int, so it is checked before the cast to the enum. A
    // negative value, or one equal to the number of appearances or above, is ignored.
    if (store_ && value >= 0 && value < int(allAppAppearances.size()))
        store_->setAppearance(AppAppearance(value));
}

QColor CustomizationViewModel::accentColor() const {
    return theme().accent ? toQColor(*theme().accent) : DesignTheme::instance().systemAccent();
}

void CustomizationViewModel::setAccentColor(const QColor& color) {
    // Starting from a copy keeps the separate curve colour and the background tint; only the
    // preset name and the accent change.
    Theme next = theme();
    next.presetID = QStringLiteral("custom");
    next.accent = fromQColor(color);
    writeTheme(next);
}

QColor CustomizationViewModel::curveColor() const {
    // Without a colour of its own the curve follows the accent, and through it the system accent.
    return theme().curve ? toQColor(*theme().curve) : accentColor();
}

void CustomizationViewModel::setCurveColor(const QColor& color) {
    Theme next = theme();
    next.curve = fromQColor(color);
    writeTheme(next);
}

bool CustomizationViewModel::tintBackground() const {
    return theme().tintBackground;
}

void CustomizationViewModel::setTintBackground(bool value) {
    Theme next = theme();
    next.tintBackground = value;
    writeTheme(next);
}

bool CustomizationViewModel::moduleVisible(const QString& id) const {
    const auto section = appSectionFromRawValue(id);
    // Only customizable modules can be hidden. An unknown id, or a section outside that group,
    // reports visible even if it is in the hidden set.
    if (!section || !isCustomizableModule(*section))
        return true;
    const auto& hidden = store_ ? store_->ui().hiddenModuleIDs : emptyUI().hiddenModuleIDs;
    return hidden.count(id) == 0;
}

void CustomizationViewModel::setModuleVisible(const QString& id, bool visible) {
    const auto section = appSectionFromRawValue(id);
    if (store_ && section)
        store_->setModule(*section, visible);
}

int CustomizationViewModel::shownModuleCount() const {
    const auto& ui = store_ ? store_->ui() : emptyUI();
    int count = 0;
    // Counts through moduleVisible, the same test that fills "visible" in modules(), so the number
    // and the list agree.
    for (AppSection s : orderedModules(ui.moduleOrder))
        count += moduleVisible(appSectionID(s)) ? 1 : 0;
    return count;
}

bool CustomizationViewModel::hasModuleCustomization() const {
    const auto& ui = store_ ? store_->ui() : emptyUI();
    return !ui.hiddenModuleIDs.empty() || ui.moduleOrder != defaultModuleOrderIDs();
}

QVariantList CustomizationViewModel::modules() const {
    const auto& ui = store_ ? store_->ui() : emptyUI();
    QVariantList list;
    for (AppSection s : orderedModules(ui.moduleOrder)) {
        const QString id = appSectionID(s);
        // The Latin-1 strings are built from pointer and length, so they need no terminating zero.
        // The keys are what QML delegates read by name.
        list.push_back(QVariantMap{
            {"id", id},
            {"title", appSectionTitle(s)},
            {"systemImage", QString::fromLatin1(appSectionSystemImage(s).data(),
                                                qsizetype(appSectionSystemImage(s).size()))},
            {"tint", QString::fromLatin1(hueName(moduleTint(s)).data(),
                                         qsizetype(hueName(moduleTint(s)).size()))},
            {"visible", moduleVisible(id)}});
    }
    return list;
}

void CustomizationViewModel::moveModule(int from, int to) {
    if (store_)
        store_->moveModules({from}, to);
}

void CustomizationViewModel::resetModules() {
    if (store_)
        store_->resetModuleCustomization();
}

QVariantList CustomizationViewModel::presets() const {
    QVariantList list;
    // A preset without an accent stands for the system accent and shows that as its swatch.
    // Selection is by id, so setAccentColor, which writes "custom", deselects the preset that was
    // chosen before.
    for (const ThemePreset& p : builtInThemePresets())
        list.push_back(QVariantMap{
            {"id", p.id},
            {"name", p.name},
            {"color", p.accent ? toQColor(*p.accent) : DesignTheme::instance().systemAccent()},
            {"selected", theme().presetID == p.id}});
    return list;
}

QString CustomizationViewModel::presetID() const {
    return theme().presetID;
}
bool CustomizationViewModel::hasCurve() const {
    return theme().curve.has_value();
}
bool CustomizationViewModel::themeIsDefault() const {
    return theme() == defaultTheme();
}

void CustomizationViewModel::selectPreset(const QString& id) {
    for (const ThemePreset& p : builtInThemePresets()) {
        if (p.id != id)
            continue;
        // Begins with a new Theme, not a copy, so a separate curve colour goes back to its default
        // while the background tint is carried over. An id that matches no preset writes nothing.
        Theme next;
        next.presetID = p.id;
        next.accent = p.accent;
        next.tintBackground = theme().tintBackground;
        writeTheme(next);
    }
}

void CustomizationViewModel::resetTheme() {
    writeTheme(defaultTheme());
}

void CustomizationViewModel::setSeparateCurve(bool on) {
    Theme next = theme();
    // curveColor() gives the existing curve if there is one and the accent otherwise, so switching
    // on twice keeps a colour already chosen.
    next.curve = on ? std::optional<RGBAColor>(fromQColor(curveColor())) : std::nullopt;
    writeTheme(next);
}

QColor CustomizationViewModel::resolvedAccent(bool dark, bool increaseContrast) const {
    // Scheme and contrast come from the caller, so a page can show the light and dark results side
    // by side whatever the application is using.
    return DesignTheme::instance()
        .resolve(theme(), dark ? ColorScheme::dark : ColorScheme::light, increaseContrast)
        .accent;
}

QColor CustomizationViewModel::resolvedCurve(bool dark, bool increaseContrast) const {
    return DesignTheme::instance()
        .resolve(theme(), dark ? ColorScheme::dark : ColorScheme::light, increaseContrast)
        .curve;
}

Hue CustomizationViewModel::moduleTint(AppSection section) {
    switch (section) {
    case AppSection::devices:
    case AppSection::routing:
        return Hue::blue;
    case AppSection::sources:
    case AppSection::effects:
        return Hue::orange;
    case AppSection::equalizer:
        return Hue::green;
    case AppSection::separateLR:
    case AppSection::analysis:
        return Hue::teal;
    case AppSection::spatial:
        return Hue::purple;
    case AppSection::mixer:
        return Hue::pink;
    case AppSection::recording:
        return Hue::red;
    case AppSection::measurement:
    case AppSection::superPresets:
        return Hue::mint;
    case AppSection::presets:
        return Hue::cyan;
    case AppSection::convolution:
    case AppSection::headphones:
    case AppSection::customization:
        return Hue::indigo;
    case AppSection::settings:
        return Hue::blue; // shown in the system grey by the page
    }
    // Reached only by a value that matches no enumerator above. With no default label, a compiler
    // can warn when a new section lacks a case.
    return Hue::blue;
}

// ---- CorrectionLayerViewModel

CorrectionLayerViewModel::CorrectionLayerViewModel(QObject* parent)
    : QObject(parent) {}

void CorrectionLayerViewModel::setStore(CorrectionStore* store) {
    if (store_ == store)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_)
        connect(store_, &CorrectionStore::correctionChanged, this,
                &CorrectionLayerViewModel::changed);
    Q_EMIT changed();
}

bool CorrectionLayerViewModel::isAudible(const CorrectionState& c) {
    // NaN counts as "not 0", so a damaged preamp keeps the layer visible and removable.
    if (!(c.params.preampDB == 0.0))
        return true;
    // Disabled bands are skipped. An enabled band whose type uses gain counts only when that gain
    // is not 0; other types shape the sound at 0 dB too. With preamp 0 and one gain band at 0 dB
    // the result is false; at -3 dB it is true.
    for (const ParametricBand& b : c.params.bands) {
        if (!b.isEnabled)
            continue;
        if (!filterTypeUsesGain(b.type) || !(b.gainDB == 0.0))
            return true;
    }
    return false;
}

QString CorrectionLayerViewModel::detailText(const CorrectionState& c) {
    const QString name =
        c.label.isEmpty() ? QCoreApplication::translate("CorrectionLayerRow", "Imported correction")
                          : c.label;
    // Whole sentences are translated, with the name put in afterwards, so translators can place it
    // freely.
    return c.isEnabled ? QCoreApplication::translate("CorrectionLayerRow",
                                                     "%1. Applied underneath your equalizer.")
                             .arg(name)
                       : QCoreApplication::translate("CorrectionLayerRow",
                                                     "%1. Off, so only your equalizer is heard.")
                             .arg(name);
}

bool CorrectionLayerViewModel::visible() const {
    // The layer's own switch plays no part here, so turning it off leaves the card on screen to be
    // turned on again.
    return store_ && isAudible(store_->correction());
}

bool CorrectionLayerViewModel::isEnabled() const {
    return store_ && store_->correction().isEnabled;
}

void CorrectionLayerViewModel::setEnabled(bool value) {
    if (store_)
        store_->setCorrectionEnabled(value);
}

QString CorrectionLayerViewModel::detailText() const {
    return store_ ? detailText(store_->correction()) : QString();
}

void CorrectionLayerViewModel::remove() {
    // Skips the store write when the correction is already the default one.
    if (store_ && !(store_->correction() == CorrectionState{}))
        store_->setCorrection(CorrectionState{});
}

} // namespace tavrin::design

#include "moc_CustomizationViewModel.cpp"

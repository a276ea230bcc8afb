/*
 * Keeps transient window state, such as the requested section and the import sheet's text and
 * visibility, and signals changes of it. Opening the equalizer import ties these together: the
 * text first, then the editor mode, the window and at last the sheet.
 */
#include "appstate/AppState.h"
#include "appstate/AppStateIntentHost.h"

namespace tavrin {

void AppState::setRequestedSection(std::optional<AppSection> section) {
    assignObserved<SetterKind::transient>(requestedSection_, section,
                                          [this] { Q_EMIT requestedSectionChanged(); });
}

QString AppState::requestedSectionID() const {
    return requestedSection_ ? appSectionID(*requestedSection_) : QString();
}

void AppState::setCommandPalettePresented(bool presented) {
    assignObserved<SetterKind::transient>(isCommandPalettePresented_, presented,
                                          [this] { Q_EMIT isCommandPalettePresentedChanged(); });
}

void AppState::setEQImportPresented(bool presented) {
    assignObserved<SetterKind::transient>(isEQImportPresented_, presented,
                                          [this] { Q_EMIT isEQImportPresentedChanged(); });
}

void AppState::setEQImportPrefill(QString text) {
    assignObserved<SetterKind::transient>(eqImportPrefill_, std::move(text),
                                          [this] { Q_EMIT eqImportPrefillChanged(); });
}

void AppState::openEQImport(const QString& prefill) {
    // The prefill is stored before the sheet is presented, so the sheet finds its text when it
    // appears.
    setEQImportPrefill(prefill);
    // The import sheet belongs to the advanced editor.
    if (equalizer_->eq().mode == EQMode::basic)
        equalizer_->setEQMode(EQMode::advanced);
    // When the shell does not open the window, the section is stored as a request instead.
    if (!shell().openMainWindow(AppSection::equalizer))
        setRequestedSection(AppSection::equalizer);
    setEQImportPresented(true);
}

IntentHost& AppState::intentHost() const {
    return *intentHost_;
}

} // namespace tavrin

// The convolution ("Sound Correction") commands: the impulse-response library and the
// active profile.
#include "appstate/AppState.h"
#include "engine/io/ImpulseResponseLoader.h"
#include "platform/UserFacingError.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
std::vector<ConvolutionProfile>::const_iterator findProfile(const ConvolutionState& state,
                                                            const QUuid& id) {
    return std::find_if(state.profiles.begin(), state.profiles.end(),
                        [&](const ConvolutionProfile& p) { return p.id == id; });
}

bool hasProfile(const ConvolutionState& state, const QUuid& id) {
    return findProfile(state, id) != state.profiles.end();
}

/// The imported file's name as a plain name inside the library: separators and
/// control characters become "_".
QString sanitizedImpulseName(const QString& name) {
    // For example, "a/b\c.wav" becomes "a_b_c.wav". Characters are replaced one for one, so the
    // length stays the same.
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name)
        clean.append(
            c == u'/' || c == u'\\' || c.unicode() < 32 || c.unicode() == 0x7f ? QChar(u'_') : c);
    // An empty name has nothing to show, and "." and ".." mean directories rather than files, so
    // all three become "impulse".
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("impulse");
    return clean;
}

/// `id`, or a fresh one when it is null or already names a profile: two profiles with
/// one id would make every command reach only the first of them.
QUuid unusedProfileID(const ConvolutionState& state, QUuid id) {
    while (id.isNull() || hasProfile(state, id))
        id = QUuid::createUuid();
    return id;
}

[[noreturn]] void throwCopyError(const QString& reason) {
    throw UserFacingError(
        QCoreApplication::translate("AppState", "The impulse response could not be copied: %1")
            .arg(reason)
            .toStdString());
}
} // namespace

// Runs `edit` on a copy of the state and commits the copy only if the id exists and `edit` returns
// true. The callback therefore has to report whether it changed something: returning false drops
// the copy, and setConvolution is not called.
template <class Edit>
void AppState::editConvolutionProfile(const QUuid& id, Edit&& edit) {
    ConvolutionState next = convolution_;
    const auto it = std::find_if(next.profiles.begin(), next.profiles.end(),
                                 [&](const ConvolutionProfile& p) { return p.id == id; });
    if (it == next.profiles.end() || !edit(*it))
        return;
    setConvolution(std::move(next));
}

void AppState::setPreviousConvolutionProfileID(OptionalUuid id) {
    assignObserved<SetterKind::transient>(previousConvolutionProfileID_, std::move(id),
                                          [this] { Q_EMIT previousConvolutionProfileIDChanged(); });
}

void AppState::setConvolutionEnabled(bool enabled) {
    if (convolution_.isEnabled == enabled)
        return;
    ConvolutionState next = convolution_;
    next.isEnabled = enabled;
    setConvolution(std::move(next));
}

void AppState::selectConvolutionProfile(const QUuid& id) {
    if (!hasProfile(convolution_, id))
        return;
    // The outgoing profile is recorded before the active one changes. With A active, selecting B
    // stores A as the previous one; selecting B again leaves A in place, because a profile never
    // becomes its own predecessor here.
    if (convolution_.activeProfileID && *convolution_.activeProfileID != id)
        setPreviousConvolutionProfileID(convolution_.activeProfileID);
    ConvolutionState next = convolution_;
    next.activeProfileID = id;
    next.isEnabled = true;
    setConvolution(std::move(next));
}

void AppState::switchToPreviousConvolutionProfile() {
    // This has to be a copy. selectConvolutionProfile takes its id by reference and overwrites
    // previousConvolutionProfileID_ before it reads the id for the last time, so passing the
    // member itself would select the wrong profile. Since the two ids swap places, repeated calls
    // toggle between two profiles.
    const OptionalUuid previous = previousConvolutionProfileID_;
    // The remembered profile may have been removed in the meantime, so its id is checked against
    // the library again.
    if (!previous || !hasProfile(convolution_, *previous) ||
        convolution_.activeProfileID == previous)
        return;
    selectConvolutionProfile(*previous);
}

void AppState::renameConvolutionProfile(const QUuid& id, const QString& name) {
    // A name of nothing but whitespace is refused and the old name stays.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    editConvolutionProfile(id, [&](ConvolutionProfile& p) {
        p.displayName = trimmed;
        return true;
    });
}

void AppState::setConvolutionProfileGain(double gainDB, const QUuid& id) {
    // std::clamp lets NaN through unchanged, so it has to be stopped here. Infinities are refused
    // too instead of being pinned to a limit.
    if (!std::isfinite(gainDB))
        return;
    const double gain =
        std::clamp(gainDB, ConvolutionProfile::minGainDB, ConvolutionProfile::maxGainDB);
    // std::exchange stores the new gain and returns the old one, so the comparison tells whether
    // anything changed. The clamped value is compared: asking for more than the maximum when the
    // gain is already there commits nothing.
    editConvolutionProfile(
        id, [&](ConvolutionProfile& p) { return std::exchange(p.gainDB, gain) != gain; });
}

void AppState::setConvolutionProfileNormalize(bool normalize, const QUuid& id) {
    editConvolutionProfile(id, [&](ConvolutionProfile& p) {
        return std::exchange(p.normalize, normalize) != normalize;
    });
}

void AppState::removeConvolutionProfile(const QUuid& id) {
    const auto it = findProfile(convolution_, id);
    if (it == convolution_.profiles.end())
        return;
    // A name that would leave the library is never resolved, so never deleted.
    if (const auto path = impulseFileURL(it->fileName))
        QFile::remove(*path); // a file that stays behind is harmless
    ConvolutionState next = convolution_;
    std::erase_if(next.profiles, [&](const ConvolutionProfile& p) { return p.id == id; });
    // Removing the active profile switches convolution off rather than moving on to a neighbour.
    // Removing another one leaves the selection and the switch as they are.
    if (next.activeProfileID == id) {
        next.activeProfileID.reset();
        next.isEnabled = false;
    }
    setConvolution(std::move(next));
}

// Adds a profile without selecting it or switching convolution on, unlike importImpulse. Callers
// should use the returned id, since a null or taken one is replaced.
QUuid AppState::appendConvolutionProfile(ConvolutionProfile profile) {
    profile.id = unusedProfileID(convolution_, profile.id);
    ConvolutionState next = convolution_;
    next.profiles.push_back(profile);
    setConvolution(std::move(next));
    return profile.id;
}

// Validates, copies the file into the library and only then touches the state. A failure at an
// earlier step throws, so no profile is added for a file that was not copied.
QUuid AppState::importImpulse(const QString& path) {
    // Validation first: the loader's error says what is wrong with the file.
    ImpulseResponseLoader::load(QFile::encodeName(path).toStdString());

    if (!QDir().mkpath(impulsesDirectory_))
        throw UserFacingError(
            QCoreApplication::translate("AppState", "The impulse folder “%1” could not be created.")
                .arg(impulsesDirectory_)
                .toStdString());

    const QString original = QFileInfo(path).fileName();
    // The fresh UUID in front lets two files with the same name be imported side by side, as in
    // "<UUID>-hall.wav". Only this stored name is sanitized; the display name keeps the original
    // text.
    const QString fileName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QLatin1Char('-') + sanitizedImpulseName(original);
    const std::optional<QString> destination = impulseFileURL(fileName);
    if (!destination)
        throwCopyError(original);
    if (const auto error = platform::paths::copyFileExclusively(path, *destination))
        throwCopyError(*error);

    ConvolutionProfile profile;
    profile.displayName = original;
    profile.fileName = fileName;
    profile.gainDB = 0.0;
    profile.normalize = false;
    profile.id = unusedProfileID(convolution_, profile.id);
    ConvolutionState next = convolution_;
    next.profiles.push_back(profile);
    next.activeProfileID = profile.id;
    next.isEnabled = true;
    setConvolution(std::move(next));
    return profile.id;
}

} // namespace tavrin

/*
 * Turns the reason for the simulated machine, fixed at construction, into the banner's title and
 * explanation; without such a reason both are empty.
 */
#include "app/AudioServerBannerModel.h"

#include <QCoreApplication>

namespace tavrin::app {

namespace {
QString serverBannerText(const char* source) {
    // The English text is the lookup key under this context, so rewording a sentence below
    // detaches its existing translations.
    return QCoreApplication::translate("AudioServerBanner", source);
}
} // namespace

AudioServerBannerModel::AudioServerBannerModel(Because because, QObject* parent)
    : QObject(parent)
    , because_(because) {}

QString AudioServerBannerModel::title() const {
    return visible() ? serverBannerText("Tavrin plays on a simulated machine") : QString();
}

QString AudioServerBannerModel::detail() const {
    // There is no default branch, so a compiler that checks enum switches can point out a reason
    // added later.
    switch (because_) {
    case Because::notSimulated:
        return {};
    case Because::asked:
        return serverBannerText(
            "It was started with a simulated audio machine (TAVRIN_AUDIO_SERVER or a "
            "machine file). Nothing it plays is heard on this computer's speakers or "
            "headphones.");
    case Because::noPipeWire:
        return serverBannerText(
            "This session runs no PipeWire, the desktop's audio server. Nothing Tavrin "
            "plays is heard on this computer's speakers or headphones.");
    case Because::pipeWireDidNotAnswer:
        return serverBannerText(
            "PipeWire, the desktop's audio server, did not answer when Tavrin started. "
            "Nothing Tavrin plays is heard on this computer's speakers or headphones: "
            "quit Tavrin and open it again once PipeWire runs.");
    }
    // Reached only with a value outside the listed reasons; the banner then has a title but no
    // explanation.
    return {};
}

} // namespace tavrin::app

#include "moc_AudioServerBannerModel.cpp"

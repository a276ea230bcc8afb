#include "appstate/StorageNotices.h"

#include <QCoreApplication>

namespace tavrin {

namespace {
QString text(const char* source) {
    return QCoreApplication::translate("StorageNotices", source);
}
} // namespace

std::optional<StorageNotices::Notice> StorageNotices::current() const {
    if (saveError_)
        return Notice{Kind::saveFailed, text("Your settings couldn't be saved"),
                      *saveError_ + QLatin1Char(' ') +
                          text("Your changes stay in effect while Tavrin runs, and it tries "
                               "again with your next change.")};
    if (stateUnreadable_) {
        const QString kept =
            stateCopy_ ? text("A copy of the damaged file was kept as “%1”.").arg(*stateCopy_)
                       : text("The damaged file stays as it is until your next change, which "
                              "keeps a copy of it first.");
        return Notice{Kind::unreadableState, text("Your saved settings couldn't be read"),
                      text("Tavrin started with its default settings.") + QLatin1Char(' ') + kept};
    }
    if (!skippedPresets_.isEmpty())
        return Notice{Kind::unreadablePresets, text("Some presets couldn't be read"),
                      text("These files in the presets folder were skipped: %1.")
                          .arg(skippedPresets_.join(QStringLiteral(", ")))};
    return std::nullopt;
}

void StorageNotices::update(const std::function<void()>& change) {
    const auto before = current();
    change();
    if (current() != before)
        Q_EMIT changed();
}

void StorageNotices::saveFinished(const std::optional<QString>& error) {
    update([&] { saveError_ = error; });
}

void StorageNotices::stateUnreadable() {
    update([&] { stateUnreadable_ = true; });
}

void StorageNotices::stateKeptAs(const QString& copyPath) {
    update([&] { stateCopy_ = copyPath; });
}

void StorageNotices::presetsSkipped(const QStringList& fileNames) {
    update([&] { skippedPresets_ = fileNames; });
}

void StorageNotices::dismiss() {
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
        case Kind::unreadablePresets:
            skippedPresets_.clear();
            break;
        }
    });
}

} // namespace tavrin

#include "moc_StorageNotices.cpp"

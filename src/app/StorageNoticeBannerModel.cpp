/*
 * Shows the current storage notice to the banner's bindings without keeping a copy: each getter
 * asks the notices again, and their changed signal makes the bindings read anew.
 */
#include "app/StorageNoticeBannerModel.h"

#include "appstate/StorageNotices.h"

namespace tavrin::app {

StorageNoticeBannerModel::StorageNoticeBannerModel(StorageNotices& notices, QObject* parent)
    : QObject(parent)
    , notices_(notices) {
    // One signal serves all four properties, so text, colour and visibility are re-read together.
    connect(&notices_, &StorageNotices::changed, this, &StorageNoticeBannerModel::changed);
}

bool StorageNoticeBannerModel::visible() const {
    return notices_.current().has_value();
}

bool StorageNoticeBannerModel::red() const {
    const auto notice = notices_.current();
    // No notice gives false before the kind is looked at.
    return notice && notice->kind == StorageNotices::Kind::saveFailed;
}

QString StorageNoticeBannerModel::title() const {
    const auto notice = notices_.current();
    return notice ? notice->title : QString();
}

QString StorageNoticeBannerModel::detail() const {
    const auto notice = notices_.current();
    return notice ? notice->detail : QString();
}

void StorageNoticeBannerModel::dismiss() {
    notices_.dismiss();
}

} // namespace tavrin::app

#include "moc_StorageNoticeBannerModel.cpp"

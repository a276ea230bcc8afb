#pragma once

#include "analysis/AnalysisHub.h"
#include "analysis/AnalysisStream.h"

#include <QObject>
#include <QPointer>

namespace tavrin {

/// What a view uses to count as a viewer of one analysis stream while it is on screen
/// and active: it holds exactly one registration with the hub while both hold, and
/// gives it back as soon as either stops (or the object is destroyed), so every
/// register is matched by exactly one unregister.
///
/// Pages set `onScreen` from their visibility and `active` from their own condition
/// (for example a selected tab). Changing the stream or the hub while registered moves
/// the registration. Threading: [main thread].
class AnalysisViewerRegistration final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)

public:
    AnalysisViewerRegistration(AnalysisHub* hub, AnalysisStream stream, QObject* parent = nullptr);
    ~AnalysisViewerRegistration() override;

    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool onScreen);
    /// True at first: a view that does not use the condition is active.
    bool active() const { return active_; }
    void setActive(bool active);
    bool isRegistered() const { return isRegistered_; }

    AnalysisStream stream() const { return stream_; }
    void setStream(AnalysisStream stream);
    AnalysisHub* hub() const { return hub_; }
    void setHub(AnalysisHub* hub);

Q_SIGNALS:
    void onScreenChanged();
    void activeChanged();
    void isRegisteredChanged();

private:
    void setRegistered(bool wanted);

    QPointer<AnalysisHub> hub_;
    AnalysisStream stream_;
    bool onScreen_ = false;
    bool active_ = true;
    bool isRegistered_ = false;
};

} // namespace tavrin

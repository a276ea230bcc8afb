#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::routing {

/// The inline rename field of a virtual device: it keeps the user's draft while the
/// field has focus, follows the stored name otherwise, and hands the trimmed name on
/// when editing ends (Return or focus leaving), even when it did not change. A blank
/// draft hands nothing on and shows the stored name again. [main thread]
class DeviceNameFieldModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY focusedChanged)

public:
    using QObject::QObject;

    QString name() const { return name_; }
    void setName(const QString& name);
    QString draft() const { return draft_; }
    void setDraft(const QString& draft);
    bool focused() const { return focused_; }
    /// Losing focus commits; gaining it does nothing.
    void setFocused(bool focused);

    /// Return: hands the trimmed draft on, or puts the name back when it is blank.
    Q_INVOKABLE void commit();

Q_SIGNALS:
    void nameChanged();
    void draftChanged();
    void focusedChanged();
    void committed(const QString& name);

private:
    QString name_;
    QString draft_;
    bool focused_ = false;
};

} // namespace tavrin::pages::routing

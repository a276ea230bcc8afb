#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>

namespace tavrin {

/// The outcome of a command the user started that can fail: success, or the sentence
/// that tells the user why it did not happen. Views show `message` as it is.
class CommandResult {
    Q_GADGET
    Q_PROPERTY(bool ok READ ok CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    /// Success.
    CommandResult() = default;
    static CommandResult success() { return {}; }
    /// A failure with the user's sentence; an empty sentence is still a failure.
    static CommandResult failure(QString message) { return CommandResult(std::move(message)); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    /// Empty on success.
    const QString& message() const { return message_; }

    bool operator==(const CommandResult&) const = default;

private:
    explicit CommandResult(QString message)
        : ok_(false)
        , message_(std::move(message)) {}

    bool ok_ = true;
    QString message_;
};

/// A result that carries a value on success.
template <class T>
class ValueResult {
public:
    ValueResult(T value)
        : value_(std::move(value)) {}
    ValueResult(CommandResult failure)
        : result_(std::move(failure)) {}

    bool ok() const { return result_.ok(); }
    explicit operator bool() const { return ok(); }
    const QString& message() const { return result_.message(); }
    const CommandResult& result() const { return result_; }
    /// Only on success.
    const T& value() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }

private:
    CommandResult result_;
    std::optional<T> value_;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::CommandResult)

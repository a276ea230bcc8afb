#pragma once

#include <QString>
#include <optional>

/// Starting the application when the user logs in, the desktop's way: an XDG autostart
/// entry ("<folder>/com.quarrowhill.tavrin.desktop", the folder being
/// ${XDG_CONFIG_HOME:-~/.config}/autostart unless a caller names another).
///
/// The entry is the registration: present and not switched off ("Hidden=true" or
/// "X-GNOME-Autostart-enabled=false", which desktops write when the user turns an entry
/// off in their own settings) counts as enabled. Registering writes the entry
/// atomically; unregistering removes it.
///
/// Threading: [main thread]; each call works on the file alone.
namespace tavrin::platform::login {

class LoginItem {
public:
    enum class Status { notRegistered, enabled };

    static constexpr const char* kEntryFileName = "com.quarrowhill.tavrin.desktop";

    /// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart (a relative XDG_CONFIG_HOME is
    /// ignored). Read from the environment on every call.
    static QString defaultFolder();

    /// `folder` empty: defaultFolder() at each call. `program` empty: this process's
    /// executable.
    explicit LoginItem(QString folder = {}, QString program = {});

    QString folder() const;
    QString entryPath() const;

    Status status() const;
    /// Writes the entry (creating the folder). The error's sentence, or nothing.
    std::optional<QString> registerItem();
    /// Removes the entry; nothing to remove is no error.
    std::optional<QString> unregisterItem();

    /// The entry's text for `program`: the path quoted as the desktop-entry format asks,
    /// so spaces and quotes in it stay one argument.
    static QByteArray entryText(const QString& program);

private:
    QString folder_;
    QString program_;
};

} // namespace tavrin::platform::login

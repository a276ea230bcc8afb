/*
 * Turns key grabs on an X server into hot key and volume key events. X11Keyboard owns the
 * connection: it reads the keyboard and modifier maps once, places and releases grabs, and calls
 * onKey for key events when the socket notifier reports data. X11HotkeyBackend and
 * X11VolumeKeySource each own one X11Keyboard, fill its onKey slot and match incoming keycodes
 * against their own table of grabs. Without TAVRIN_HAVE_XCB the same three functions just return
 * false or nullptr.
 */
#include "platform/input/X11Input.h"

#include "platform/input/KeyTranslation.h"

#ifdef TAVRIN_HAVE_XCB

#include "platform/x11/XcbConnection.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tavrin::platform::input {
namespace {

constexpr std::uint8_t kBadAccess = 10;

/// One connection, its root window, the keyboard map and the lock modifiers.
class X11Keyboard : public QObject {
public:
    /// keycode, modifiers without lock bits, pressed (else released), repeat
    using KeyHandler = std::function<void(std::uint8_t, std::uint16_t, bool, bool)>;

    static std::unique_ptr<X11Keyboard> open(const QString& displayName) {
        auto connection = x11::XcbConnection::open(displayName);
        if (!connection)
            return nullptr;
        return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(connection)));
    }

    // One slot, not a list: the owner of the keyboard sets it, and key events are dropped while it
    // is empty.
    KeyHandler onKey;

    /// Every keycode that produces the keysym (a keysym may sit on several keys).
    std::vector<std::uint8_t> keycodesFor(std::uint32_t keysym) const {
        // keymap_ is ordered by keycode, so the result ascends. Leaving the inner loop at the
        // first match lists a key once even if several of its columns hold the keysym.
        std::vector<std::uint8_t> out;
        for (const auto& [keycode, syms] : keymap_)
            for (const auto sym : syms)
                if (sym == keysym) {
                    out.push_back(keycode);
                    break;
                }
        return out;
    }

    /// Grabs the key with the modifiers (or AnyModifier) under every lock combination.
    /// 0 on success, else the X error code (and nothing stays grabbed).
    int grab(std::uint8_t keycode, std::uint16_t modifiers, bool anyModifier) {
        std::vector<std::uint16_t> done;
        for (const std::uint16_t mods : combinations(modifiers, anyModifier)) {
            // The checked form ties an error to this one request. Both modes are asynchronous, so
            // keyboard and pointer events keep flowing during a grab instead of freezing until the
            // client allows more.
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                connection_, 1, root_, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                const int code = error->error_code;
                std::free(error);
                // If the third of four combinations fails, the first two are released again, so
                // the shortcut is not left working under some lock states only.
                for (const auto m : done)
                    xcb_ungrab_key(connection_, keycode, root_, m);
                xcb_flush(connection_);
                return code;
            }
            done.push_back(mods);
        }
        return 0;
    }

    // The arguments must be those given to grab(), since the combinations are worked out again
    // from them.
    void ungrab(std::uint8_t keycode, std::uint16_t modifiers, bool anyModifier) {
        for (const std::uint16_t mods : combinations(modifiers, anyModifier))
            xcb_ungrab_key(connection_, keycode, root_, mods);
        xcb_flush(connection_);
    }

private:
    // Members are initialised in declaration order, so owner_ must stay ahead of those that read
    // from it. loadKeymap() must run before loadLockMasks(), which finds its keys through
    // keycodesFor().
    explicit X11Keyboard(std::unique_ptr<x11::XcbConnection> connection)
        : owner_(std::move(connection))
        , connection_(owner_->get())
        , root_(owner_->root())
        , notifier_(owner_->fileDescriptor(), QSocketNotifier::Read) {
        loadKeymap();
        loadLockMasks();
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    }

    std::vector<std::uint16_t> combinations(std::uint16_t modifiers, bool anyModifier) const {
        if (anyModifier)
            return {XCB_MOD_MASK_ANY};
        const std::uint16_t locks[] = {kX11LockMask, numLock_, scrollLock_};
        std::vector<std::uint16_t> out;
        // Each bit of the counter switches one lock mask on. With modifiers 0x04, Caps Lock 0x02,
        // Num Lock 0x10 and no Scroll Lock (0), the rounds give 0x04, 0x06, 0x14 and 0x16, then
        // the same four again.
        for (int bits = 0; bits < 8; ++bits) {
            std::uint16_t mods = modifiers;
            for (int i = 0; i < 3; ++i)
                if (bits & (1 << i))
                    mods |= locks[i];
            // A lock without a modifier has mask 0 and so yields repeats, which need no second
            // request.
            if (std::find(out.begin(), out.end(), mods) == out.end())
                out.push_back(mods);
        }
        return out;
    }

    void loadKeymap() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const std::uint8_t first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
        if (!reply)
            return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int perKey = reply->keysyms_per_keycode;
        // The reply is one flat table with perKey keysyms for each keycode. With first 8 and
        // perKey 7, keycode 38 starts at index 30 * 7 = 210. Zero entries are empty columns and
        // are left out.
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < perKey; ++j)
                if (const auto sym = syms[k * perKey + j])
                    keymap_[std::uint8_t(first + k)].push_back(sym);
        std::free(reply);
    }

    void loadLockMasks() {
        xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(
            connection_, xcb_get_modifier_mapping(connection_), nullptr);
        if (!reply)
            return;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        const auto numLockKeys = keycodesFor(0xff7f), scrollLockKeys = keycodesFor(0xff14);
        // The table has eight rows, one per modifier bit, and the row number becomes the mask: a
        // Num Lock key in row 4 gives 1 << 4 = 0x10. A lock key found in no row keeps mask 0.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int j = 0; j < perModifier; ++j) {
                const auto code = codes[modifier * perModifier + j];
                if (std::find(numLockKeys.begin(), numLockKeys.end(), code) != numLockKeys.end())
                    numLock_ = std::uint16_t(1 << modifier);
                if (std::find(scrollLockKeys.begin(), scrollLockKeys.end(), code) !=
                    scrollLockKeys.end())
                    scrollLock_ = std::uint16_t(1 << modifier);
            }
        std::free(reply);
    }

    void drain() {
        // Reads until the queue is empty: one wake-up may bring several events into xcb's queue,
        // and those left there would not make the socket readable again.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            handle(event);
            std::free(event);
        }
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit marks events that a client sent with SendEvent; it is masked off so that
        // they compare equal to the plain types.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return;
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Drops the lock bits and the mouse button bits above the low byte, so the result can be
        // compared with a registered grab. With Num Lock at 0x10, state 0x0114 becomes 0x04.
        const std::uint16_t mods =
            key->state & ~std::uint16_t(kX11LockMask | numLock_ | scrollLock_) & 0xff;
        if (type == XCB_KEY_RELEASE) {
            // Auto-repeat sends release + press with the same time: keep the key down.
            if (xcb_generic_event_t* next = xcb_poll_for_queued_event(connection_)) {
                // The polled event has already left the queue, so it must be dealt with here or it
                // is lost. Its detail and time are read only after the type test has shown it to
                // be a key press.
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(next);
                if ((next->response_type & 0x7f) == XCB_KEY_PRESS && press->detail == key->detail &&
                    press->time == key->time) {
                    // The pair becomes one call: a release and a press of keycode 38, both at time
                    // 5000, give onKey(38, mods, true, true).
                    if (onKey)
                        onKey(key->detail, mods, true, true);
                    std::free(next);
                    return;
                }
                if (onKey)
                    onKey(key->detail, mods, false, false);
                handle(next);
                std::free(next);
                return;
            }
        }
        if (onKey)
            onKey(key->detail, mods, type == XCB_KEY_PRESS, false);
    }

    // Declared before notifier_ and so destroyed after it: the notifier stops watching the
    // descriptor while the connection object still exists.
    std::unique_ptr<x11::XcbConnection> owner_;
    xcb_connection_t* connection_;
    xcb_window_t root_;
    QSocketNotifier notifier_;
    std::map<std::uint8_t, std::vector<std::uint32_t>> keymap_;
    std::uint16_t numLock_ = 0;
    std::uint16_t scrollLock_ = 0;
};

class X11HotkeyBackend final : public HotkeyBackend {
public:
    X11HotkeyBackend(std::unique_ptr<X11Keyboard> keyboard, QObject* parent)
        : HotkeyBackend(parent)
        , keyboard_(std::move(keyboard)) {
        keyboard_->onKey = [this](std::uint8_t keycode, std::uint16_t mods, bool pressed,
                                  bool repeat) {
            onKey(keycode, mods, pressed, repeat);
        };
    }
    ~X11HotkeyBackend() override {
        for (const auto& [key, grab] : grabs_)
            keyboard_->ungrab(grab.keycode, grab.modifiers, false);
    }

    HotkeyRegistration registerHotkey(std::uint16_t keyCode, std::uint32_t modifiers,
                                      HotkeyID id) override {
        const auto keysym = keysymForKeyCode(keyCode);
        // Error 0 stands for a key that cannot be mapped; a refusal by the server carries its own
        // code, which is not 0.
        if (!keysym)
            return HotkeyRegistration::error(0);
        const auto keycodes = keyboard_->keycodesFor(*keysym);
        if (keycodes.empty())
            return HotkeyRegistration::error(0);
        const Grab grab{keycodes.front(), x11ModifiersFor(modifiers), id};
        // The server accepts a repeated grab from the same client, so a duplicate within this
        // backend has to be found here.
        for (const auto& [key, other] : grabs_)
            if (other.keycode == grab.keycode && other.modifiers == grab.modifiers)
                return HotkeyRegistration::exists();
        const int status = keyboard_->grab(grab.keycode, grab.modifiers, false);
        if (status == kBadAccess)
            return HotkeyRegistration::exists();
        if (status != 0)
            return HotkeyRegistration::error(status);
        grabs_[key(id)] = grab;
        return HotkeyRegistration::ok();
    }

    void unregisterHotkey(HotkeyID id) override {
        const auto it = grabs_.find(key(id));
        if (it == grabs_.end())
            return;
        keyboard_->ungrab(it->second.keycode, it->second.modifiers, false);
        // A hot key removed while it is down must not stay in held_. This comes before erase(),
        // after which the iterator is no longer valid.
        if (held_ == it->first)
            held_.reset();
        grabs_.erase(it);
    }

    bool installEventHandler(EventHandler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    bool hasEventHandler() const override { return static_cast<bool>(handler_); }

private:
    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        HotkeyID id;
    };
    // The signature fills the high half and the id the low half: signature 2 with id 5 gives
    // 0x200000005.
    static std::uint64_t key(HotkeyID id) { return (std::uint64_t(id.signature) << 32) | id.id; }

    void onKey(std::uint8_t keycode, std::uint16_t mods, bool pressed, bool repeat) {
        if (repeat)
            return;
        if (!pressed) {
            // The release of a held hot key counts whatever modifiers are up by now.
            if (!held_)
                return;
            const auto it = grabs_.find(*held_);
            held_.reset();
            if (it != grabs_.end() && it->second.keycode == keycode)
                deliver(HotkeyEventKind::released, it->second.id);
            return;
        }
        for (const auto& [k, grab] : grabs_)
            if (grab.keycode == keycode && grab.modifiers == mods) {
                // Set before the handler runs, so a handler that unregisters this hot key clears
                // it again. The return right after delivery matters too: the handler may have
                // changed grabs_ under the loop.
                held_ = k;
                deliver(HotkeyEventKind::pressed, grab.id);
                return;
            }
    }

    void deliver(HotkeyEventKind kind, HotkeyID id) {
        // Calls a copy, since the handler may install another one while it runs and would
        // otherwise be destroyed in mid-call.
        if (const EventHandler handler = handler_)
            handler(kind, id);
    }

    std::unique_ptr<X11Keyboard> keyboard_;
    std::map<std::uint64_t, Grab> grabs_;
    std::optional<std::uint64_t> held_;
    EventHandler handler_;
};

class X11VolumeKeySource final : public VolumeKeySource {
public:
    X11VolumeKeySource(std::unique_ptr<X11Keyboard> keyboard, QObject* parent)
        : VolumeKeySource(parent)
        , keyboard_(std::move(keyboard)) {
        keyboard_->onKey = [this](std::uint8_t keycode, std::uint16_t mods, bool pressed,
                                  bool repeat) {
            onKey(keycode, mods, pressed, repeat);
        };
    }
    ~X11VolumeKeySource() override { remove(); }

    bool isTrusted() const override { return true; }

    InstallResult install(Callback callback) override {
        remove();
        const std::pair<std::uint32_t, std::uint32_t> keys[] = {
            {kXF86AudioRaiseVolume, kSoundUpKey},
            {kXF86AudioLowerVolume, kSoundDownKey},
            {kXF86AudioMute, kMuteKey}};
        for (const auto& [keysym, mediaKey] : keys) {
            // Every key with the keysym is grabbed, whereas a hot key takes only the first. A
            // keysym that sits on no key adds no grab and does not count as a refusal.
            for (const auto keycode : keyboard_->keycodesFor(keysym)) {
                if (keyboard_->grab(keycode, 0, true) != 0) {
                    // One refused key gives back those already grabbed. callback_ is set only
                    // after the loops, so isInstalled() stays false here.
                    remove();
                    return InstallResult::refused;
                }
                grabbed_[keycode] = mediaKey;
            }
        }
        callback_ = std::move(callback);
        return InstallResult::installed;
    }

    // A passive grab stays in force until it is released, so there is nothing to turn back on.
    void reenable() override {}

    void remove() override {
        for (const auto& [keycode, mediaKey] : grabbed_)
            keyboard_->ungrab(keycode, 0, true);
        grabbed_.clear();
        callback_ = nullptr;
    }

    bool isInstalled() const override { return static_cast<bool>(callback_); }

private:
    void onKey(std::uint8_t keycode, std::uint16_t mods, bool pressed, bool repeat) {
        const auto it = grabbed_.find(keycode);
        if (it == grabbed_.end() || !callback_)
            return;
        std::uint64_t flags = 0;
        if (mods & kX11ShiftMask)
            flags |= kShiftFlag;
        if (mods & kX11Mod1Mask)
            flags |= kOptionFlag;
        // The copy keeps the callable alive if it calls remove() or install() while it runs.
        const Callback callback = callback_;
        // A passive grab always takes the key: what the callback answers changes nothing.
        callback(SystemDefinedEvent::mediaKey(it->second, pressed ? kKeyDownState : kKeyUpState,
                                              repeat, flags));
    }

    std::unique_ptr<X11Keyboard> keyboard_;
    std::map<std::uint8_t, std::uint32_t> grabbed_;
    Callback callback_;
};

} // namespace

bool x11InputAvailable() {
    return true;
}

std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend(const QString& displayName, QObject* parent) {
    // Each backend gets a connection of its own, since an X11Keyboard has room for one onKey
    // handler.
    auto keyboard = X11Keyboard::open(displayName);
    if (!keyboard)
        return nullptr;
    return std::make_unique<X11HotkeyBackend>(std::move(keyboard), parent);
}

std::unique_ptr<VolumeKeySource> makeX11VolumeKeySource(const QString& displayName,
                                                        QObject* parent) {
    auto keyboard = X11Keyboard::open(displayName);
    if (!keyboard)
        return nullptr;
    return std::make_unique<X11VolumeKeySource>(std::move(keyboard), parent);
}

} // namespace tavrin::platform::input

#else

namespace tavrin::platform::input {

bool x11InputAvailable() {
    return false;
}
std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend(const QString&, QObject*) {
    return nullptr;
}
std::unique_ptr<VolumeKeySource> makeX11VolumeKeySource(const QString&, QObject*) {
    return nullptr;
}

} // namespace tavrin::platform::input

#endif

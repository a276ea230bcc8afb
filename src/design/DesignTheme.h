#pragma once

#include "design/DesignPalette.h"
#include "design/SystemAppearance.h"
#include "design/ThemeResolution.h"
#include "state/Theme.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QWindow>

namespace tavrin::design {

/// The theme every view of a window reads (QML singleton `Theme`): the user's stored
/// theme resolved for the current appearance, the colour, font and motion tokens of
/// that appearance, and the Reduce Motion setting. The appearance is the desktop's
/// (`SystemAppearance`) unless the application forces light or dark. Every derived
/// value re-resolves when the stored theme, the forced appearance or the desktop
/// changes, and `changed` is emitted only when something visible changed.
///
/// Threading: main thread.
class DesignTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(int appearance READ appearance WRITE setAppearance NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool increasedContrast READ increasedContrast NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor curve READ curve NOTIFY changed)
    Q_PROPERTY(bool tintBackground READ tintBackground NOTIFY changed)
    Q_PROPERTY(QColor backgroundTint READ backgroundTint NOTIFY changed)
    Q_PROPERTY(bool hasSelectionFill READ hasSelectionFill NOTIFY changed)
    Q_PROPERTY(QColor selectionFill READ selectionFill NOTIFY changed)
    Q_PROPERTY(QColor systemAccent READ systemAccent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor accentFill READ accentFill NOTIFY changed)
    Q_PROPERTY(QColor controlBorder READ controlBorder NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY changed)
    Q_PROPERTY(
        bool keyboardFocusVisible READ keyboardFocusVisible NOTIFY keyboardFocusVisibleChanged)
    Q_PROPERTY(int openMenus READ openMenus WRITE setOpenMenus NOTIFY openMenusChanged)

    Q_PROPERTY(QColor blue READ blue NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor pink READ pink NOTIFY changed)
    Q_PROPERTY(QColor purple READ purple NOTIFY changed)
    Q_PROPERTY(QColor teal READ teal NOTIFY changed)
    Q_PROPERTY(QColor cyan READ cyan NOTIFY changed)
    Q_PROPERTY(QColor yellow READ yellow NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor indigo READ indigo NOTIFY changed)
    Q_PROPERTY(QColor mint READ mint NOTIFY changed)
    Q_PROPERTY(QColor brown READ brown NOTIFY changed)
    Q_PROPERTY(QColor grey READ grey NOTIFY changed)
    Q_PROPERTY(QColor textBackground READ textBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor faintFill READ faintFill NOTIFY changed)
    Q_PROPERTY(QColor subtleFill READ subtleFill NOTIFY changed)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
    Q_PROPERTY(QColor softHairline READ softHairline NOTIFY changed)

    Q_PROPERTY(bool platformDialogsMatch READ platformDialogsMatch NOTIFY changed)
    /// Whether the menu bar must be told a menu closed by Escape is gone: Qt 6.4's bar
    /// still thinks it shows, so the next title's hover opens its menu and its click closes
    /// it; Qt 6.8's knows (and the same telling would open the menu again).
    Q_PROPERTY(bool menuBarMissesEscape READ menuBarMissesEscape CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(double captionSize READ captionSize CONSTANT)
    Q_PROPERTY(double calloutSize READ calloutSize CONSTANT)
    Q_PROPERTY(double subheadlineSize READ subheadlineSize CONSTANT)
    Q_PROPERTY(double bodySize READ bodySize CONSTANT)
    Q_PROPERTY(double headlineSize READ headlineSize CONSTANT)
    Q_PROPERTY(double titleSize READ titleSize CONSTANT)
    Q_PROPERTY(int standardMs READ standardMs CONSTANT)
    Q_PROPERTY(int quickMs READ quickMs CONSTANT)
    Q_PROPERTY(int pressMs READ pressMs CONSTANT)

public:
    /// `system` may be null: then a private, light one is used.
    explicit DesignTheme(SystemAppearance* system = nullptr, QObject* parent = nullptr);

    /// The process-wide theme the QML singleton serves.
    static DesignTheme& instance();

    SystemAppearance& system() const { return *system_; }
    /// 0 follow the system, 1 light, 2 dark (the order of AppAppearance).
    int appearance() const { return appearance_; }
    void setAppearance(int value);
    const Theme& storedTheme() const { return stored_; }
    void setStoredTheme(const Theme& theme);

    ColorScheme scheme() const;
    bool dark() const { return scheme() == ColorScheme::dark; }
    bool increasedContrast() const { return system_->increasedContrast(); }
    bool reduceMotion() const { return system_->reduceMotion(); }
    const ResolvedTheme& resolved() const { return resolved_; }
    const DesignPalette& palette() const { return palette_; }

    QColor accent() const { return resolved_.accent; }
    QColor curve() const { return resolved_.curve; }
    bool tintBackground() const { return resolved_.tintBackground; }
    QColor backgroundTint() const { return resolved_.backgroundTint; }
    bool hasSelectionFill() const { return resolved_.selectionFill.has_value(); }
    QColor selectionFill() const { return resolved_.selectionFill.value_or(QColor()); }
    QColor systemAccent() const { return palette_.systemAccent; }
    /// The accent as a fill under a label (prominent buttons, checked boxes, selected
    /// rows and segments): a pale accent as it is (its labels black), any other
    /// darkened until white on it reads at 4.5:1.
    QColor accentFill() const;
    static constexpr double kPaleAccentLuminance = 0.4;
    /// Text and symbols drawn on `accentFill`.
    QColor onAccent() const { return labelColorOn(accentFill()); }
    /// `tint` as text on this appearance's backgrounds: moved toward the ink until it
    /// reads at `ratio` on the text, control and window backgrounds alike (ask more
    /// than 4.5 for text on a wash of its own tint).
    Q_INVOKABLE QColor readable(const QColor& tint, double ratio = 4.5) const;
    /// The keyboard focus ring: the accent, half transparent, opaque with increased
    /// contrast.
    QColor focusRing() const;
    /// Whether focus rings show: after a key press, not after a click or a touch (a
    /// row clicked keeps focus but shows no frame until the keyboard is used).
    bool keyboardFocusVisible() const { return keyboardFocusVisible_; }
    /// The colours Qt's own controls and dialogs draw with (the Fusion style reads them):
    /// window, text, buttons and selection of this appearance.
    QPalette applicationPalette() const;
    /// From now on the application's palette is this theme's, at once and after every
    /// change (the process-wide theme of the running program). [main thread]
    void driveApplicationPalette();
    /// Whether the desktop's own file dialogs look as this theme does: false when the
    /// user chose an appearance other than the desktop's, so a dialog of Qt's own (which
    /// follows the application palette) is used instead.
    bool platformDialogsMatch() const { return system_->dark() == dark(); }
    static constexpr bool menuBarMissesEscape() { return QT_VERSION < QT_VERSION_CHECK(6, 8, 0); }
    /// Gives the parts of Qt's own file dialogs in the window that do not read the palette
    /// the theme's colours: the path bar's background is a fixed white there, under
    /// folder names drawn in the palette's text colour (white on white in dark mode).
    /// Follows later theme changes. [main thread]
    Q_INVOKABLE void dressStockDialogs(QWindow* window);
    /// How many kit menus are open: no help tag shows over one.
    int openMenus() const { return openMenus_; }
    void setOpenMenus(int value);

    QColor blue() const { return palette_.hue(Hue::blue); }
    QColor green() const { return palette_.hue(Hue::green); }
    QColor orange() const { return palette_.hue(Hue::orange); }
    QColor pink() const { return palette_.hue(Hue::pink); }
    QColor purple() const { return palette_.hue(Hue::purple); }
    QColor teal() const { return palette_.hue(Hue::teal); }
    QColor cyan() const { return palette_.hue(Hue::cyan); }
    QColor yellow() const { return palette_.hue(Hue::yellow); }
    QColor red() const { return palette_.hue(Hue::red); }
    QColor indigo() const { return palette_.hue(Hue::indigo); }
    QColor mint() const { return palette_.hue(Hue::mint); }
    QColor brown() const { return palette_.hue(Hue::brown); }
    QColor grey() const { return palette_.grey; }
    QColor textBackground() const { return palette_.textBackground; }
    QColor controlBackground() const { return palette_.controlBackground; }
    QColor windowBackground() const { return palette_.windowBackground; }
    QColor separator() const { return palette_.separator; }
    QColor primary() const { return palette_.primary; }
    QColor secondary() const { return palette_.secondary; }
    QColor tertiary() const { return palette_.tertiary; }
    QColor faintFill() const { return palette_.faintFill; }
    QColor subtleFill() const { return palette_.subtleFill; }
    QColor hairline() const { return palette_.hairline; }
    QColor softHairline() const { return palette_.softHairline; }
    QColor controlBorder() const { return palette_.controlBorder; }
    /// Warning text and symbols: the orange, readable on the backgrounds and on a
    /// light wash of its own.
    QColor warning() const { return readable(orange(), 5.5); }

    QString fontFamily() const;
    QString monoFamily() const;
    double captionSize() const { return textStylePointSize(TextStyle::caption); }
    double calloutSize() const { return textStylePointSize(TextStyle::callout); }
    double subheadlineSize() const { return textStylePointSize(TextStyle::subheadline); }
    double bodySize() const { return textStylePointSize(TextStyle::body); }
    double headlineSize() const { return textStylePointSize(TextStyle::headline); }
    double titleSize() const { return textStylePointSize(TextStyle::title); }
    // Springs of damping fraction 1 settle in about their response time; the kit
    // animates with an ease-out curve of that length.
    int standardMs() const { return 350; }
    int quickMs() const { return 250; }
    int pressMs() const { return 180; }

    /// The hue token of a name ("blue" ... "brown", "grey"); invalid for other names.
    Q_INVOKABLE QColor hue(const QString& name) const;
    Q_INVOKABLE QColor bandColor(int index) const;
    /// The device tint of a transport's raw value; blue for unknown ones.
    Q_INVOKABLE QColor transportTint(const QString& raw) const;
    /// Point size of `Font.eqMono(size:)`.
    Q_INVOKABLE double monoSize(double size) const;
    /// The `font.pointSize` that draws text `size` device-independent pixels tall,
    /// `size` rounded to a whole pixel (fonts load at whole pixels; a half would round
    /// one way or the other depending on the screen).
    Q_INVOKABLE double points(double size) const;
    /// White or black, whichever contrasts more with `fill` (a label on a coloured fill).
    Q_INVOKABLE QColor labelOn(const QColor& fill) const { return labelColorOn(fill); }
    static QColor labelColorOn(const QColor& fill);
    /// Resolves any stored theme for this window's appearance (previews).
    ResolvedTheme resolve(const Theme& theme, ColorScheme scheme, bool increaseContrast) const;

Q_SIGNALS:
    void changed();
    void keyboardFocusVisibleChanged();
    void openMenusChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QPointer<SystemAppearance> system_;
    int appearance_ = 0;
    Theme stored_;
    DesignPalette palette_;
    ResolvedTheme resolved_;
    bool keyboardFocusVisible_ = true;
    bool drivesApplicationPalette_ = false;
    int openMenus_ = 0;
};

} // namespace tavrin::design

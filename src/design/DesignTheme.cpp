#include "design/DesignTheme.h"

#include "design/DesignFonts.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace tavrin::design {
DesignTheme::DesignTheme(SystemAppearance* system, QObject* parent)
    : QObject(parent)
    , system_(system ? system : new SystemAppearance(this)) {
    connect(system_, &SystemAppearance::changed, this, &DesignTheme::refresh);
    palette_ = DesignPalette::make(scheme(), increasedContrast());
    resolved_ = resolveTheme(stored_, scheme(), increasedContrast(), palette_.systemAccent);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

void DesignTheme::setOpenMenus(int value) {
    value = std::max(value, 0);
    if (openMenus_ == value)
        return;
    openMenus_ = value;
    Q_EMIT openMenusChanged();
}

namespace {

// Qt Quick's stock controls and dialogs read the window's own palette, which starts from
// the Quick style's fixed light colours, not the application's: every role is handed on
// (without it Qt's own file dialog stays light in dark mode).
// `owner` is a window or a control (a popup's item): whatever carries a Quick palette.
void applyQuickPalette(QObject* owner, const QPalette& palette) {
    QObject* quick = owner->property("palette").value<QObject*>();
    if (!quick)
        return;
    static constexpr std::pair<const char*, QPalette::ColorRole> kRoles[] = {
        {"window", QPalette::Window},
        {"windowText", QPalette::WindowText},
        {"base", QPalette::Base},
        {"alternateBase", QPalette::AlternateBase},
        {"text", QPalette::Text},
        {"placeholderText", QPalette::PlaceholderText},
        {"button", QPalette::Button},
        {"buttonText", QPalette::ButtonText},
        {"brightText", QPalette::BrightText},
        {"highlight", QPalette::Highlight},
        {"highlightedText", QPalette::HighlightedText},
        {"link", QPalette::Link},
        {"linkVisited", QPalette::LinkVisited},
        {"toolTipBase", QPalette::ToolTipBase},
        {"toolTipText", QPalette::ToolTipText},
        {"light", QPalette::Light},
        {"midlight", QPalette::Midlight},
        {"mid", QPalette::Mid},
        {"dark", QPalette::Dark},
        {"shadow", QPalette::Shadow},
    };
    for (const auto& [name, role] : kRoles)
        quick->setProperty(name, palette.color(QPalette::Active, role));
    if (QObject* disabled = quick->property("disabled").value<QObject*>()) {
        for (const auto& [name, role] : kRoles)
            disabled->setProperty(name, palette.color(QPalette::Disabled, role));
    }
}

} // namespace

bool DesignTheme::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && drivesApplicationPalette_) {
        if (auto* window = qobject_cast<QQuickWindow*>(watched))
            applyQuickPalette(window, applicationPalette());
    }
    std::optional<bool> keyboard;
    switch (event->type()) {
    case QEvent::KeyPress:
        keyboard = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        keyboard = false;
        break;
    default:
        break;
    }
    if (keyboard && *keyboard != keyboardFocusVisible_) {
        keyboardFocusVisible_ = *keyboard;
        Q_EMIT keyboardFocusVisibleChanged();
    }
    return QObject::eventFilter(watched, event);
}

DesignTheme& DesignTheme::instance() {
    static DesignTheme* theme = new DesignTheme();
    return *theme;
}

QColor DesignTheme::focusRing() const {
    QColor c = resolved_.accent;
    c.setAlphaF(increasedContrast() ? 1.0f : 0.55f);
    return c;
}

QColor DesignTheme::accentFill() const {
    // A pale accent keeps its colour under a black label; any other darkens until a
    // white one reads (the default blue reads neither way well enough as it is).
    const QColor rgb = resolved_.accent.toRgb();
    if (relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF()) >= kPaleAccentLuminance)
        return resolved_.accent;
    return toQColor(clampContrast(fromQColor(resolved_.accent), 1.0, 4.5));
}

QPalette DesignTheme::applicationPalette() const {
    const auto flat = [](const QColor& c, const QColor& under) {
        // Translucent fills laid over their background, as a palette takes only opaque.
        const double a = c.alphaF();
        return QColor::fromRgbF(float(c.redF() * a + under.redF() * (1 - a)),
                                float(c.greenF() * a + under.greenF() * (1 - a)),
                                float(c.blueF() * a + under.blueF() * (1 - a)));
    };
    const QColor window = palette_.windowBackground;
    const QColor base = palette_.textBackground;
    const QColor button = palette_.controlBackground;
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, palette_.primary);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, flat(palette_.subtleFill, base));
    p.setColor(QPalette::Text, palette_.primary);
    p.setColor(QPalette::PlaceholderText, flat(palette_.secondary, base));
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, palette_.primary);
    p.setColor(QPalette::BrightText, labelColorOn(palette_.hue(Hue::red)));
    // A selection is a wash of the accent under the ordinary text: Qt's own file dialog
    // draws its selected row as a faint blend of Light and Highlight under
    // HighlightedText, where a label meant for the full accent fill cannot be read. A
    // pale or dark accent washes thinner until the text keeps 4.5:1 on it.
    const QColor selectedText = flat(palette_.primary, base);
    const auto luminance = [](const QColor& c) {
        const QColor rgb = c.toRgb();
        return relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
    };
    QColor selection = base;
    for (double alpha = 0.40; alpha > 0.0; alpha -= 0.02) {
        QColor wash = resolved_.accent;
        wash.setAlphaF(float(alpha));
        selection = flat(wash, base);
        if (contrastRatio(luminance(selectedText), luminance(selection)) >= 4.6)
            break;
    }
    p.setColor(QPalette::Highlight, selection);
    p.setColor(QPalette::HighlightedText, selectedText);
    p.setColor(QPalette::Link, readable(resolved_.accent));
    p.setColor(QPalette::LinkVisited, readable(resolved_.accent));
    p.setColor(QPalette::ToolTipBase, palette_.controlBackground);
    p.setColor(QPalette::ToolTipText, palette_.primary);
    // The bevel shades Fusion draws frames and handles with.
    p.setColor(QPalette::Light, button.lighter(dark() ? 130 : 110));
    p.setColor(QPalette::Midlight, button.lighter(dark() ? 115 : 105));
    p.setColor(QPalette::Mid, flat(palette_.hairline, window));
    p.setColor(QPalette::Dark, flat(palette_.hairline, window).darker(130));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, dark() ? 200 : 90));
    const QColor dimmed = flat(palette_.tertiary, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimmed);
    return p;
}

void DesignTheme::driveApplicationPalette() {
    if (drivesApplicationPalette_)
        return;
    drivesApplicationPalette_ = true;
    const auto apply = [this] {
        const QPalette palette = applicationPalette();
        QGuiApplication::setPalette(palette);
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (auto* quick = qobject_cast<QQuickWindow*>(window))
                applyQuickPalette(quick, palette);
        }
    };
    apply();
    connect(this, &DesignTheme::changed, this, apply);
}

namespace {

// A control keeps the palette it inherited when it was made (list rows, the filter
// box): a change reaches every one only when handed to each.
void applyQuickPaletteBelow(QQuickItem* item, const QPalette& palette) {
    if (item->metaObject()->indexOfProperty("palette") >= 0)
        applyQuickPalette(item, palette);
    for (QQuickItem* child : item->childItems())
        applyQuickPaletteBelow(child, palette);
}

void collectPathBars(QQuickItem* item, QList<QQuickItem*>& found) {
    if (item->inherits("QQuickFolderBreadcrumbBar"))
        found << item;
    for (QQuickItem* child : item->childItems())
        collectPathBars(child, found);
}

} // namespace

void DesignTheme::dressStockDialogs(QWindow* window) {
    if (!qobject_cast<QQuickWindow*>(window))
        return;
    // The dialogs' popups sit in the window's overlay, beside the content item (Qt 6.4),
    // or in popup windows of their own over it (Qt 6.8).
    QList<QQuickItem*> bars;
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(shown);
        if (!quick || (shown != window && shown->transientParent() != window))
            continue;
        QQuickItem* root = quick->contentItem();
        while (root && root->parentItem())
            root = root->parentItem();
        if (root)
            collectPathBars(root, bars);
    }
    for (QQuickItem* bar : bars) {
        // A dialog's popup keeps the palette it had when first shown, so it is given the
        // theme's afresh, with its path bar's background, and again on every change.
        QQuickItem* popup = bar;
        while (popup && !popup->inherits("QQuickPopupItem"))
            popup = popup->parentItem();
        QPointer<QQuickItem> dialog = popup ? popup : bar;
        QPointer<QQuickItem> background = bar->property("background").value<QQuickItem*>();
        QPointer<QQuickItem> pathBar = bar;
        const auto paint = [this, dialog, background, pathBar] {
            const QPalette palette = applicationPalette();
            if (dialog)
                applyQuickPaletteBelow(dialog, palette);
            if (background)
                background->setProperty("color", palette.color(QPalette::Base));
            // The bar draws its frame and the separators between folders in the Button
            // colour, which is the Base colour's neighbour: they vanished on it.
            if (pathBar) {
                QPalette bar = palette;
                bar.setColor(QPalette::Button, palette.color(QPalette::PlaceholderText));
                applyQuickPalette(pathBar, bar);
            }
        };
        paint();
        if (!dialog->property("tavrinDressed").toBool()) {
            dialog->setProperty("tavrinDressed", true);
            connect(this, &DesignTheme::changed, dialog, paint);
        }
    }
}

QColor DesignTheme::readable(const QColor& tint, double ratio) const {
    // The backgrounds of one appearance lie on one side of mid-grey: the one nearest
    // the tint in luminance is the hardest to read on.
    const auto luminance = [](const QColor& c) {
        const QColor rgb = c.toRgb();
        return relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
    };
    const double a = luminance(palette_.textBackground);
    const double b = luminance(palette_.controlBackground);
    const double c = luminance(palette_.windowBackground);
    // A row or cell on the subtle fill is the darkest background of the light look.
    const QColor fill = palette_.subtleFill;
    const QColor window = palette_.windowBackground;
    const double f = fill.alphaF();
    const double d =
        luminance(QColor::fromRgbF(float(fill.redF() * f + window.redF() * (1 - f)),
                                   float(fill.greenF() * f + window.greenF() * (1 - f)),
                                   float(fill.blueF() * f + window.blueF() * (1 - f))));
    const double hardest = dark() ? std::max({a, b, c, d}) : std::min({a, b, c, d});
    RGBAColor colour = fromQColor(tint);
    colour.a = 1.0;
    return toQColor(clampContrast(colour, hardest, ratio));
}

QColor DesignTheme::labelColorOn(const QColor& fill) {
    const QColor rgb = fill.toRgb();
    const double l = relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
    return contrastRatio(l, 1.0) >= contrastRatio(l, 0.0) ? QColor(Qt::white) : QColor(Qt::black);
}

double DesignTheme::points(double size) const {
    // Qt turns a point size into pixels with the primary screen's logical DPI.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 100;
    return std::round(size) * 72.0 / (dpi > 0 ? dpi : 100);
}

void DesignTheme::setAppearance(int value) {
    if (value < 0 || value > 2 || appearance_ == value)
        return;
    appearance_ = value;
    refresh();
}

void DesignTheme::setStoredTheme(const Theme& theme) {
    if (stored_ == theme)
        return;
    stored_ = theme;
    refresh();
}

ColorScheme DesignTheme::scheme() const {
    switch (appearance_) {
    case 1:
        return ColorScheme::light;
    case 2:
        return ColorScheme::dark;
    default:
        return system_->dark() ? ColorScheme::dark : ColorScheme::light;
    }
}

void DesignTheme::refresh() {
    DesignPalette palette = DesignPalette::make(scheme(), increasedContrast());
    if (system_->accent().isValid())
        palette.systemAccent = system_->accent();
    palette_ = palette;
    resolved_ = resolveTheme(stored_, scheme(), increasedContrast(), palette_.systemAccent);
    Q_EMIT changed();
}

ResolvedTheme DesignTheme::resolve(const Theme& theme, ColorScheme scheme,
                                   bool increaseContrast) const {
    QColor accent = DesignPalette::make(scheme, increaseContrast).systemAccent;
    if (system_->accent().isValid())
        accent = system_->accent();
    return resolveTheme(theme, scheme, increaseContrast, accent);
}

QString DesignTheme::fontFamily() const {
    return DesignFonts::uiFamily();
}

QString DesignTheme::monoFamily() const {
    return DesignFonts::monoFamily();
}

QColor DesignTheme::hue(const QString& name) const {
    if (name == QStringLiteral("grey") || name == QStringLiteral("gray"))
        return palette_.grey;
    const auto h = hueFromName(name.toStdString());
    return h ? palette_.hue(*h) : QColor();
}

QColor DesignTheme::bandColor(int index) const {
    return palette_.hue(bandHue(index));
}

QColor DesignTheme::transportTint(const QString& raw) const {
    const auto type = transportTypeFromRawValue(raw.toStdString());
    return palette_.hue(type ? design::transportTint(*type) : Hue::blue);
}

double DesignTheme::monoSize(double size) const {
    return textStylePointSize(monoTextStyle(size));
}

} // namespace tavrin::design

#include "moc_DesignTheme.cpp"

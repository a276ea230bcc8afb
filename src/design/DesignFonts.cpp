/*
 * Loads the bundled font files once and keeps the resulting family names in one shared record,
 * which the getters read. Before `load()` they return the default names.
 */
#include "design/DesignFonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace tavrin::design {
namespace {

struct Families {
    QString ui = QStringLiteral("Inter");
    QString mono = QStringLiteral("DejaVu Sans Mono");
    bool loaded = false;
};

Families& families() {
    static Families f;
    return f;
}

// Goes on after the first name is found, because each weight sits in its own file and must be
// added too. A file that fails to load contributes no names.
QString loadFamily(const QStringList& files, const QString& fallback) {
    QString family;
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList names = QFontDatabase::applicationFontFamilies(id);
        if (family.isEmpty() && !names.isEmpty())
            family = names.constFirst();
    }
    return family.isEmpty() ? fallback : family;
}

} // namespace

void DesignFonts::load() {
    Families& f = families();
    if (f.loaded)
        return;
    // Set before loading, so a failed attempt is not repeated.
    f.loaded = true;
    const QString base = QStringLiteral(":/tavrin/design/fonts/");
    f.ui = loadFamily({base + "Inter-Regular.otf", base + "Inter-Medium.otf",
                       base + "Inter-SemiBold.otf", base + "Inter-Bold.otf"},
                      f.ui);
    f.mono = loadFamily({base + "DejaVuSansMono.ttf", base + "DejaVuSansMono-Bold.ttf"}, f.mono);
}

QString DesignFonts::uiFamily() {
    return families().ui;
}

QString DesignFonts::monoFamily() {
    return families().mono;
}

} // namespace tavrin::design

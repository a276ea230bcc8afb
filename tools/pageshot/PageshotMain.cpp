// tavrin_pageshot <output folder> [page name...]
// Writes <page>-<width>x<height>-<theme>.png for every registered page (or the named
// ones) over a demo state: three presets, the USB headset as output, two applications
// playing on the simulated machine.
#include "design/DesignTheme.h"
#include "design/SystemAppearance.h"
#include "support/ui/PageHarness.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

namespace {

struct Look {
    const char* name;
    bool dark;
    bool increasedContrast;
};

void applyLook(const Look& look) {
    auto& system = tavrin::design::DesignTheme::instance().system();
    system.setDark(look.dark);
    system.setIncreasedContrast(look.increasedContrast);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication::setOrganizationName("Quarrowhill");
    QGuiApplication::setApplicationName("Tavrin");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith('-')) {
        std::fprintf(stderr,
                     "usage: tavrin_pageshot <output folder> [page name[:property=value]...]\n");
        return 2;
    }
    const QDir out(args.first());
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    QStringList names = args.mid(1);
    if (names.isEmpty()) {
        tavrin::test::PageHarness probe;
        for (const auto& entry : probe.registry().entries())
            names << entry.name;
    }
    const Look looks[] = {{"light", false, false},
                          {"dark", true, false},
                          {"light-contrast", false, true},
                          {"dark-contrast", true, true}};
    int status = 0;
    for (const QString& name : names) {
        for (QSize size : {QSize(880, 560), QSize(1400, 900)}) {
            for (const Look& look : looks) {
                applyLook(look);
                tavrin::test::PageHarness harness;
                harness.makeDemoState();
                harness.addDemoPlugins();
                // "Name:property=value" shoots the page with one view-model property set,
                // e.g. a tab other than the first.
                const QString page = name.section(QLatin1Char(':'), 0, 0);
                const QString setting = name.section(QLatin1Char(':'), 1);
                if (!harness.load(page, size)) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(name),
                                 qPrintable(harness.errors().join("\n")));
                    status = 1;
                    continue;
                }
                if (!setting.isEmpty() && harness.viewModel()) {
                    harness.viewModel()->setProperty(
                        qPrintable(setting.section(QLatin1Char('='), 0, 0)),
                        setting.section(QLatin1Char('='), 1));
                    harness.settle();
                }
                const QString file =
                    out.filePath(QStringLiteral("%1-%2x%3-%4.png")
                                     .arg(QString(name).replace(QLatin1Char(':'), QLatin1Char('-')))
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(QLatin1String(look.name)));
                if (!harness.grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    status = 1;
                }
                for (const QString& warning : harness.warnings())
                    std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(warning));
                if (!harness.warnings().isEmpty())
                    status = 1;
                std::printf("%s\n", qPrintable(file));
            }
        }
    }
    applyLook(looks[0]);
    return status;
}

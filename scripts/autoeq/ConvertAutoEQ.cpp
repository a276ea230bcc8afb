// Converts the AutoEq headphone corrections (one ParametricEQ.txt per model, listed in
// MANIFEST.tsv) into the catalogue resource, reading every file with the application's
// own filter-text reader so that the catalogue holds exactly what an import would.
//
//   tavrin_autoeq_convert <autoeq folder> <output AutoEQCatalog.json>
#include "state/autoeq/AutoEQCatalog.h"
#include "state/detail/BoundedFileRead.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <tuple>

using namespace tavrin;

namespace {

// Handed to the AutoEQCatalog constructor as its first argument, so the number in the written
// document comes from here.
constexpr std::int64_t kCatalogVersion = 1;

// Prints the message to stderr and returns 1, so main can report and leave with a failing exit
// code in a single return statement.
int fail(const QString& message) {
    std::fprintf(stderr, "tavrin_autoeq_convert: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as the first argument, so two user arguments give a size of 3.
    if (args.size() != 3)
        return fail(QStringLiteral("usage: tavrin_autoeq_convert <autoeq folder> <output json>"));
    const QString folder = args[1];

    const auto manifest = detail::readBoundedFile(folder + "/MANIFEST.tsv", detail::kSmallFileCap);
    if (!manifest.ok())
        return fail(QStringLiteral("MANIFEST.tsv: %1").arg(manifest.error));

    std::vector<HeadphoneEntry> entries;
    int line = 0;
    // Empty rows are dropped before counting, so a trailing newline adds no row and the number in
    // an error message counts non-empty rows only.
    for (const QString& row : QString::fromUtf8(manifest.bytes).split(u'\n', Qt::SkipEmptyParts)) {
        ++line;
        const QStringList fields = row.split(u'\t');
        if (fields.size() < 3)
            return fail(QStringLiteral("MANIFEST.tsv line %1: fewer than three fields").arg(line));
        const QString source = fields[0], form = fields[1], model = fields[2];
        // The three fields also spell the path: a row of a, b and c is read from
        // <folder>/a/b/c.txt. The four-argument arg() substitutes in one pass, so a percent sign
        // in a model name is not taken for a placeholder.
        const QString file = QStringLiteral("%1/%2/%3/%4.txt").arg(folder, source, form, model);
        const auto text = ParametricTextIO::readFilterText({file});
        if (!text)
            return fail(QStringLiteral("%1: not readable as text").arg(file));
        const auto result = ParametricTextIO::parse(text->first);
        const auto* parsed = std::get_if<ParametricTextIO::ParsedFile>(&result);
        // get_if yields null when the parse produced another alternative, so the null test has to
        // come before the dialect is read.
        if (!parsed || parsed->dialect != ParametricTextIO::ParsedFile::Dialect::parametric)
            return fail(QStringLiteral("%1: no parametric filters").arg(file));
        // A partly understood file stops the whole run. The output is opened only after every row
        // has passed, so a failure here leaves an existing catalogue untouched.
        if (parsed->unreadableCount > 0 || parsed->droppedCount > 0)
            return fail(QStringLiteral("%1: %2 unreadable and %3 dropped filter lines")
                            .arg(file)
                            .arg(parsed->unreadableCount)
                            .arg(parsed->droppedCount));

        HeadphoneEntry entry;
        entry.model = model.toStdString();
        entry.source = source.toStdString();
        entry.form = form.toStdString();
        // The brand is the first word of the model: "Acme X 100" gives "Acme". A model made only
        // of spaces has no words and falls back to itself.
        entry.brand = model.split(u' ', Qt::SkipEmptyParts).value(0, model).toStdString();
        entry.id = entry.source + "|" + entry.form + "|" + entry.model;
        entry.preampDB = parsed->params.preampDB;
        for (const ParametricBand& band : parsed->params.bands)
            entry.filters.push_back(
                {std::string(filterTypeTextCode(band.type)), band.frequency, band.gainDB, band.q});
        entries.push_back(std::move(entry));
    }
    // Alphabetical by model, so a blank search lists the catalogue in a useful order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // The lowered names need to be named locals because std::tie binds references to them.
        // Source, then form, settle equal models.
        const QString ma = QString::fromStdString(a.model).toLower();
        const QString mb = QString::fromStdString(b.model).toLower();
        return std::tie(ma, a.source, a.form) < std::tie(mb, b.source, b.form);
    });

    const AutoEQCatalog catalog(
        kCatalogVersion, "Headphone correction presets from the AutoEq project (MIT License).",
        "https://github.com/jaakkopasanen/AutoEq", "MIT", std::move(entries));
    // One entry per line: small, and a data update reads as a readable diff.
    json::Json document = catalog.encode();
    // The list is copied out before the erase, which would otherwise destroy it. The rest is
    // dumped on one line and the entries are appended by hand.
    const json::Json list = document["entries"];
    document.erase("entries");
    std::string text = document.dump();
    text.pop_back(); // the closing brace
    // The leading comma relies on at least one other member staying in the document: {"a":1}
    // becomes {"a":1,"entries":[ and is closed after the loop.
    text += ",\"entries\":[\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        text += list[i].dump() + (i + 1 < list.size() ? ",\n" : "\n");
    text += "]}\n";

    QFile out(args[2]);
    // A short write counts as failure too. Without the Text flag no newline is translated, so the
    // byte count can be compared with the text size.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()))
        return fail(QStringLiteral("%1: %2").arg(args[2], out.errorString()));
    // The count comes from the catalogue because the local vector was moved into it.
    std::printf("%zu entries, %zu bytes written to %s\n", catalog.entries().size(), text.size(),
                qPrintable(args[2]));
    return 0;
}

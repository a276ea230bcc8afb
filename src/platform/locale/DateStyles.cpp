#include "platform/locale/DateStyles.h"

#include <QRegularExpression>

namespace tavrin::platform::locale {

QString abbreviatedDate(const QDate& date, const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the punctuation and space that tie it to the rest, whether it
    // leads ("dddd, d MMMM yyyy") or trails ("d MMMM yyyy, dddd").
    static const QRegularExpression leading(QStringLiteral("d{4}[,.]?\\s*"));
    static const QRegularExpression trailing(QStringLiteral("[,.]?\\s*d{4}$"));
    format.remove(trailing);
    format.remove(leading);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

} // namespace tavrin::platform::locale

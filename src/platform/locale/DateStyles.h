#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

/// The date styles the desktop platforms name and Qt does not: where Qt offers only the
/// numeric short form and the long form with its weekday, these give the form in between.
/// Plain functions: any thread.
namespace tavrin::platform::locale {

/// The locale's abbreviated date: its long form without the weekday and with the month's
/// name abbreviated ("Dec 16, 2026" in American English, "16 Dec 2026" in British).
QString abbreviatedDate(const QDate& date, const QLocale& locale = QLocale());

} // namespace tavrin::platform::locale

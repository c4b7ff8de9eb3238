/*
 * Writes and reads numbers in a locale whose grouping is switched off in one place, so writers and
 * readers agree on the form. The readers ignore spaces around the text and answer nullopt for what
 * is not a number in that locale.
 */
#include "ui/locale_numbers.h"

#include <cmath>

namespace kestrum {

namespace {

QLocale ungrouped(QLocale locale) {
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

}  // namespace

QString LocaleNumbers::whole(std::int64_t value, const QLocale& locale) {
    return ungrouped(locale).toString(static_cast<qlonglong>(value));
}

std::optional<std::int64_t> LocaleNumbers::readWhole(const QString& text, const QLocale& locale) {
    bool ok = false;
    const qlonglong value = ungrouped(locale).toLongLong(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

QString LocaleNumbers::decimal(double value, int fractionDigits, const QLocale& locale) {
    const double scale = std::pow(10.0, fractionDigits);
    double rounded = value;
    // std::round rounds halves away from zero; values too large for the scale keep their digits.
    if (std::isfinite(value * scale)) rounded = std::round(value * scale) / scale;
    // For example, -0.04 with one digit rounds to -0.0, and adding 0.0 makes it a positive zero.
    rounded += 0.0;  // no "-0"
    const QLocale numbers = ungrouped(locale);
    QString text = numbers.toString(rounded, 'f', fractionDigits);
    const QString separator = numbers.decimalPoint();
    const QString zero = numbers.zeroDigit();
    // Zeros are dropped only behind a separator; without this check 100 with no fraction digits
    // would become "1".
    if (fractionDigits > 0 && text.contains(separator)) {
        while (text.endsWith(zero)) text.chop(zero.size());
        if (text.endsWith(separator)) text.chop(separator.size());
    }
    return text;
}

std::optional<double> LocaleNumbers::readDecimal(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double value = ungrouped(locale).toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kestrum

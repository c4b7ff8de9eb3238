#pragma once

#include <cstdint>
#include <optional>

#include <QLocale>
#include <QString>

namespace kestrum {

// Numbers in the fields of the views: in the user's locale (its digits and decimal
// separator), never with grouping separators, which are refused when typed too (in
// many locales "2.500" would otherwise silently read as 2500).
class LocaleNumbers {
public:
    LocaleNumbers() = delete;

    static QString whole(std::int64_t value, const QLocale& locale = QLocale());
    static std::optional<std::int64_t> readWhole(const QString& text, const QLocale& locale = QLocale());

    // At most `fractionDigits` digits after the separator, rounded halves away from
    // zero, without trailing zeros: 8 reads "8", 2.5 "2.5", 12.25 with one digit "12.3".
    static QString decimal(double value, int fractionDigits, const QLocale& locale = QLocale());
    static std::optional<double> readDecimal(const QString& text, const QLocale& locale = QLocale());
};

}  // namespace kestrum

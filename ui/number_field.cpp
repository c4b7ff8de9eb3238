/*
 * Sends readable typed text on as a number and redraws from the value last given to setValue().
 */
#include "ui/number_field.h"

namespace kestrum {

NumberField::NumberField(Read read, Show show, QWidget* parent)
    : QLineEdit(parent), read_(std::move(read)), show_(std::move(show)) {
    // textEdited is not emitted by setText(), so drawing the model's value never comes back as an
    // edit.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const auto value = read_(text)) emit edited(*value);
    });
    connect(this, &QLineEdit::editingFinished, this, [this] { setText(show_(value_)); });
}

void NumberField::setValue(double value) {
    value_ = value;
    if (hasFocus() && read_(text()) == value) return;
    const QString shown = show_(value);
    if (text() != shown) setText(shown);
}

}  // namespace kestrum

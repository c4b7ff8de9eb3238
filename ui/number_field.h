#pragma once

#include <functional>
#include <optional>

#include <QLineEdit>

namespace kestrum {

// A text field for a number held by a model. Each typed text that reads as a number
// goes to the model at once; the field follows the model, except that a text being
// typed that already reads as the model's value ("2." for 2) is left alone, and when
// editing ends the field shows the model's value in its usual form (a text that is
// no number goes back to it).
class NumberField : public QLineEdit {
    Q_OBJECT
public:
    using Read = std::function<std::optional<double>(const QString&)>;
    using Show = std::function<QString(double)>;

    NumberField(Read read, Show show, QWidget* parent = nullptr);

    // Draws the model's value.
    void setValue(double value);

signals:
    void edited(double value);

private:
    Read read_;
    Show show_;
    double value_ = 0;
};

}  // namespace kestrum

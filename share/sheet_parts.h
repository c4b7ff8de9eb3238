#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "ui/view_style.h"

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace kestrum {

class StyledLabel;

// Pieces every part of the share sheet is made of.
namespace sheetParts {

QString qt(std::string_view text);

// A column without margins, `spacing` apart, its children at the top.
QVBoxLayout* column(QWidget* owner, int spacing);
QVBoxLayout* column(int spacing);
QHBoxLayout* row(int spacing);

// A label in a text style and colour; `wraps`: onto as many lines as it needs.
StyledLabel* text(TextStyle style, TextColor color, QWidget* parent, bool wraps = false, const QString& shown = {});

// A thin bar without a percentage; fractions are shown from 0 to 1.
QProgressBar* progressBar(QWidget* parent);
void showFraction(QProgressBar* bar, double fraction);

// Shows `shown` and sets its text; hides it for none.
void showText(StyledLabel* label, const std::optional<std::string>& shown);

// Stores what the user switches, by a click or by a screen reader's toggle action
// (which emits no clicked()); the view's own drawing of `shown` is never stored.
void onSwitched(QAbstractButton* box, std::function<bool()> shown, std::function<void(bool)> store);

}  // namespace sheetParts

}  // namespace kestrum

/*
 * Small factories and helpers from which the panes build their layouts, labels and bars, so that
 * margins and text handling are alike in them. The factories set a piece up once; showFraction and
 * showText are for later redraws, and onSwitched carries a switch's changes back to the model.
 */
#include "share/sheet_parts.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QProgressBar>

#include "ui/styled_label.h"

namespace kestrum::sheetParts {

namespace {

// Steps of a bar: fine enough that a large upload still moves it.
constexpr int barSteps = 1000;

}  // namespace

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// This column has no owner yet: the caller must add it to another layout or set it on a widget.
QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

StyledLabel* text(TextStyle style, TextColor color, QWidget* parent, bool wraps, const QString& shown) {
    auto* label = new StyledLabel(style, color, parent);
    label->setWordWrap(wraps);
    label->setText(shown);
    return label;
}

QProgressBar* progressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, barSteps);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

void showFraction(QProgressBar* bar, double fraction) {
    // clamp lets NaN through and lround has no defined result for it. Infinity also shows as an
    // empty bar, while 1.2 is clamped to 1000 steps and 0.3 gives 300.
    if (!std::isfinite(fraction)) fraction = 0;
    bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * barSteps)));
}

void showText(StyledLabel* label, const std::optional<std::string>& shown) {
    label->setVisible(shown.has_value());
    label->setText(shown ? QString::fromStdString(*shown) : QString());
}

void onSwitched(QAbstractButton* box, std::function<bool()> shown, std::function<void(bool)> store) {
    QObject::connect(box, &QAbstractButton::toggled, box, [shown = std::move(shown), store = std::move(store)](bool on) {
        // toggled also fires when a redraw sets the box. If the model holds true and the redraw
        // checks the box, both sides are equal and nothing is stored; a user's click then gives
        // false against true and is stored.
        if (on != shown()) store(on);
    });
}

}  // namespace kestrum::sheetParts

#include "share/sheet_button_bar.h"

#include <QBoxLayout>
#include <QPushButton>

#include "share/share_model.h"
#include "share/sheet_parts.h"

namespace kestrum {

namespace {

// Room on either side of a title: the style's own width leaves a long one touching the frame.
constexpr int titleInset = 14;

void draw(QPushButton* button, const std::optional<SheetButton>& shown) {
    button->setVisible(shown.has_value());
    if (!shown) return;
    button->setText(sheetParts::qt(shown->title));
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 2 * titleInset);
    button->setEnabled(shown->enabled);
}

}  // namespace

SheetButtonBar::SheetButtonBar(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    escape_ = new QPushButton(this);
    main_ = new QPushButton(this);
    // Return presses the main button, or the other one while it has the focus.
    main_->setDefault(true);
    layout->addWidget(escape_);
    layout->addWidget(main_);
    connect(escape_, &QPushButton::clicked, this, [this] {
        if (shown_.escape) perform(model_, shown_.escape->action);
    });
    connect(main_, &QPushButton::clicked, this, [this] {
        if (shown_.main) perform(model_, shown_.main->action);
    });

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    signInBinding_ = ModelBinding(model_.signIn(), this, [this] { redraw(); });
    redraw();
}

bool SheetButtonBar::pressEscape() {
    if (!shown_.escape || !escape_->isEnabled()) return false;
    escape_->click();
    return true;
}

void SheetButtonBar::redraw() {
    shown_ = sheetButtons(model_);
    draw(escape_, shown_.escape);
    draw(main_, shown_.main);
}

}  // namespace kestrum

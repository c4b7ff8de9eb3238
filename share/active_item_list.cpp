/*
 * Draws the model's active items as rows on a tinted background. The constructor makes the layout,
 * hands redraw() to the model binding and draws once; redraw() then matches the number of rows to
 * the active items and refills them by position. A row therefore belongs to a place in the list,
 * not to one item.
 */
#include "share/active_item_list.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

#include "share/share_model.h"
#include "share/sheet_parts.h"
#include "ui/elided_label.h"
#include "ui/symbol_view.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int inset = 10;
constexpr int rowSpacing = 7;
constexpr int partSpacing = 8;
constexpr int symbolSize = 14;
constexpr int symbolBox = 16;
constexpr int barWidth = 110;
constexpr qreal cornerRadius = 8;
constexpr qreal backgroundOpacity = 0.08;

}  // namespace

ActiveItemList::ActiveItemList(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    layout_ = column(this, rowSpacing);
    layout_->setContentsMargins(inset, inset, inset, inset);
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    // Items may already be active when the list is made, so it does not wait for a change to show
    // them. The layout must exist by now, since redraw() adds rows to it.
    redraw();
}

void ActiveItemList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The palette's text colour at 8% opacity, so the tint follows a light or a dark theme.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(backgroundOpacity);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(background, fill);
}

ActiveItemList::Row ActiveItemList::makeRow() {
    auto* widget = new QWidget(this);
    auto* layout = row(partSpacing);
    widget->setLayout(layout);
    auto* stage = new SymbolView(Symbol::uploadingFile, symbolSize,
                                 [](const QPalette& palette) { return ViewStyle::color(TextColor::secondary, palette); },
                                 widget);
    stage->setBoxWidth(symbolBox);
    layout->addWidget(stage, 0, Qt::AlignVCenter);
    auto* name = new ElidedLabel(TextStyle::caption, TextColor::primary, Qt::ElideMiddle, widget);
    // Only the name stretches: it takes the width left by the symbol and the bar, and is shortened
    // in the middle when that is too little.
    layout->addWidget(name, 1, Qt::AlignVCenter);
    layout->addSpacing(partSpacing);
    auto* progress = progressBar(widget);
    progress->setFixedWidth(barWidth);
    layout->addWidget(progress, 0, Qt::AlignVCenter);
    // The id is a placeholder until redraw() fills the row, which it does in the same pass.
    return {Uuid{}, widget, stage, name, progress};
}

void ActiveItemList::redraw() {
    const auto& active = model_.active();
    // Rows are kept and refilled; only their number changes.
    while (rows_.size() < active.size()) {
        rows_.push_back(makeRow());
        layout_->addWidget(rows_.back().widget);
    }
    while (rows_.size() > active.size()) {
        // Deleting the row's widget deletes its children and takes it out of the layout. The Row's
        // pointers dangle from here, so it is popped at once. When the first of three items ends,
        // the last row goes and the other two are refilled with the items that remain.
        delete rows_.back().widget;
        rows_.pop_back();
    }
    const auto& fractions = model_.activeFractions();
    for (std::size_t i = 0; i < active.size(); ++i) {
        const ShareModel::ActiveItem& item = active[i];
        Row& shown = rows_[i];
        shown.id = item.id;
        const bool converting = item.stage == ShareModel::Stage::converting;
        shown.stage->setSymbol(converting ? Symbol::conversion : Symbol::uploadingFile);
        const QString stage = converting ? QStringLiteral("Converting") : QStringLiteral("Uploading");
        shown.stage->setToolTip(stage);
        shown.stage->setAccessibleName(stage);
        shown.name->setText(QString::fromStdString(item.name));
        const auto fraction = fractions.find(item.id);
        // An item with no fraction recorded shows an empty bar.
        showFraction(shown.progress, fraction == fractions.end() ? 0.0 : fraction->second);
        shown.progress->setAccessibleName(QString::fromStdString(item.name));
    }
}

}  // namespace kestrum

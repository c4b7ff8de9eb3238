/*
 * Keeps one row, a warning symbol beside a selectable caption, for each string in the model's
 * notes. The constructor binds redraw() to the model and also calls it once itself, so notes that
 * already exist appear at once.
 */
#include "share/notes_list.h"

#include <QBoxLayout>

#include "share/share_model.h"
#include "share/sheet_parts.h"
#include "ui/styled_label.h"
#include "ui/symbol_view.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int listSpacing = 4;
constexpr int rowSpacing = 6;
constexpr int symbolSize = 13;

}  // namespace

NotesList::NotesList(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    layout_ = column(this, listSpacing);
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

std::vector<StyledLabel*> NotesList::notes() const {
    std::vector<StyledLabel*> labels;
    for (const auto& [row, label] : rows_) labels.push_back(label);
    return labels;
}

void NotesList::redraw() {
    const auto& notes = model_.notes();
    setVisible(!notes.empty());
    while (rows_.size() < notes.size()) {
        auto* row = new QWidget(this);
        auto* layout = sheetParts::row(rowSpacing);
        row->setLayout(layout);
        layout->addWidget(new SymbolView(Symbol::warning, symbolSize,
                                         [](const QPalette& palette) { return ViewStyle::color(TextColor::warning, palette); },
                                         row),
                          0, Qt::AlignTop);
        auto* label = text(TextStyle::caption, TextColor::warning, row, true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label, 1);
        layout_->addWidget(row);
        rows_.emplace_back(row, label);
    }
    // Surplus rows go from the end. Deleting the row widget also deletes the symbol and label
    // inside it, so the stored label pointer has to leave rows_ with it.
    while (rows_.size() > notes.size()) {
        delete rows_.back().first;
        rows_.pop_back();
    }
    // Row i shows note i: going from three notes to one deletes two rows and rewrites the text of
    // the first.
    for (std::size_t i = 0; i < notes.size(); ++i) rows_[i].second->setText(QString::fromStdString(notes[i]));
}

}  // namespace kestrum

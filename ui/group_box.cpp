/*
 * Builds a group from an optional header row above a framed panel, with a layout inside the panel
 * for the caller's content. Both public constructors lead to the private one, where a null symbol
 * means a title without a picture.
 */
#include "ui/group_box.h"

#include <QBoxLayout>
#include <QFrame>

#include "ui/styled_label.h"
#include "ui/symbol_view.h"

namespace kestrum {

namespace {

// Inside the frame: 6 pixels of padding on top of the frame's own 4.
constexpr int padding = 10;
constexpr int symbolSize = 16;

}  // namespace

GroupBox::GroupBox(const QString& title, QWidget* parent) : GroupBox(title, nullptr, parent) {}

// The pointer refers to this parameter, so it is valid only during construction and must not be
// kept.
GroupBox::GroupBox(const QString& title, Symbol symbol, QWidget* parent) : GroupBox(title, &symbol, parent) {}

GroupBox::GroupBox(const QString& title, const Symbol* symbol, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // Without a title the header is left out altogether, its symbol too.
    if (!title.isEmpty()) {
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        if (symbol) header->addWidget(new SymbolView(*symbol, symbolSize, this));
        auto* heading = new StyledLabel(TextStyle::headline, TextColor::primary, QStringLiteral("Group title"), this);
        heading->setText(title);
        header->addWidget(heading);
        header->addStretch(1);
        stack->addLayout(header);
    }
    frame_ = new QFrame(this);
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setFrameShadow(QFrame::Sunken);
    frame_->setAccessibleName(title);
    // Created on the frame, so widgets added to this layout become the frame's children.
    content_ = new QVBoxLayout(frame_);
    content_->setContentsMargins(padding, padding, padding, padding);
    stack->addWidget(frame_);
}

}  // namespace kestrum

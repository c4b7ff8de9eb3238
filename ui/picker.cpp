#include "ui/picker.h"

#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace kestrum {

Picker::Picker(const std::vector<std::optional<Item>>& items, QWidget* parent) : QComboBox(parent) {
    for (const auto& item : items) {
        if (item) addItem(item->label, item->value);
        else insertSeparator(count());
    }
    connect(this, &QComboBox::activated, this, [this](int index) { emit chosen(itemData(index).toInt()); });
}

void Picker::setTitle(const QString& title) {
    setAccessibleName(title);
    // A sibling: that is where the relation is looked for.
    auto* label = new QLabel(title, parentWidget());
    label->setBuddy(this);
    label->hide();
}

void Picker::fitWidth(int width, const QStringList& possibleLabels) {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& label : possibleLabels) widest = std::max(widest, metrics.horizontalAdvance(label));
    QStyleOptionComboBox option;
    option.initFrom(this);
    const QSize needed =
        style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, metrics.height()), this);
    setFixedWidth(std::max(width, needed.width()));
}

void Picker::select(int value) {
    const int index = findData(value);
    if (index != currentIndex()) setCurrentIndex(index);
}

void Picker::setLabel(int value, const QString& label) {
    const int index = findData(value);
    if (index >= 0 && itemText(index) != label) setItemText(index, label);
}

}  // namespace kestrum

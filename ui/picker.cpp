#include "ui/picker.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QLabel>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace kestrum {

namespace {

// Where an item keeps whether a separator line follows it.
constexpr int groupEndRole = Qt::UserRole + 100;

// Draws the menu's items with the delegate the pop-up had (the style's look), and
// under an item that ends a group the separator line that delegate draws for a
// separator item: one taken from a model of its own, never one of the menu's rows.
class GroupEndDelegate final : public QAbstractItemDelegate {
public:
    GroupEndDelegate(QAbstractItemDelegate* items, QObject* parent) : QAbstractItemDelegate(parent), items_(items) {
        auto* line = new QStandardItem;
        line->setData(QStringLiteral("separator"), Qt::AccessibleDescriptionRole);
        line->setFlags(Qt::NoItemFlags);
        separatorModel_.appendRow(line);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(groupEndRole).toBool()) {
            items_->paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item = option;
        item.rect.setBottom(option.rect.bottom() - lineHeight(option));
        items_->paint(painter, item, index);
        QStyleOptionViewItem under = option;
        under.rect.setTop(item.rect.bottom() + 1);
        under.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
        items_->paint(painter, under, separator());
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = items_->sizeHint(option, index);
        if (index.data(groupEndRole).toBool()) size.rheight() += lineHeight(option);
        return size;
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        return items_->editorEvent(event, model, option, index);
    }

private:
    QModelIndex separator() const { return separatorModel_.index(0, 0); }
    int lineHeight(const QStyleOptionViewItem& option) const { return items_->sizeHint(option, separator()).height(); }

    QAbstractItemDelegate* items_;
    QStandardItemModel separatorModel_;
};

}  // namespace

Picker::Picker(const std::vector<std::optional<Item>>& items, QWidget* parent) : QComboBox(parent) {
    // The pop-up's own delegate stays, a child of the box, and draws the items.
    view()->setItemDelegate(new GroupEndDelegate(view()->itemDelegate(), this));
    for (const auto& item : items) {
        if (item) addItem(item->label, item->value);
        else addSeparator();
    }
    connect(this, &QComboBox::activated, this, [this](int index) { emit chosen(itemData(index).toInt()); });
}

void Picker::addSeparator() {
    if (count() > 0) setItemData(count() - 1, true, groupEndRole);
}

bool Picker::endsGroup(int index) const { return itemData(index, groupEndRole).toBool(); }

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

void Picker::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    // The tests' check of clipped widgets leaves a shortened title alone.
    setProperty("elidesText", mode != Qt::ElideNone);
    update();
}

void Picker::paintEvent(QPaintEvent* event) {
    if (elideMode_ == Qt::ElideNone) {
        QComboBox::paintEvent(event);
        return;
    }
    // As QComboBox draws itself, with the title shortened to its field.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const int iconSpace = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    option.currentText = fontMetrics().elidedText(option.currentText, elideMode_, field.width() - iconSpace - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace kestrum

#pragma once

#include <optional>
#include <vector>

#include <QComboBox>

namespace kestrum {

// A pop-up menu of choices, each a number the view maps to a case; none in the
// list is a separator line under the choice before it. Only the user's choice is
// reported, never the view's own drawing of the current value.
class Picker : public QComboBox {
    Q_OBJECT
public:
    struct Item {
        QString label;
        int value;
    };

    Picker(const std::vector<std::optional<Item>>& items, QWidget* parent = nullptr);

    // The picker's own title, not shown: screen readers and tests from outside
    // find the picker by it. On Linux a pop-up menu's accessible name is its current
    // item, and its title comes from a label that names it as its buddy (a
    // "labelled by" relation); the label stays hidden.
    void setTitle(const QString& title);

    // A fixed width of at least `width`, and wider where the font needs it for the
    // widest label the picker can ever show (its labels may change), so that
    // neither is cut nor does the picker change its width.
    void fitWidth(int width, const QStringList& possibleLabels);

    // Draws the current value.
    void select(int value);
    // Relabels the item of a value.
    void setLabel(int value, const QString& label);

    // Ends the group of choices so far with a separator line, drawn under the last
    // of them: it is no item of its own, which screen readers would meet as an
    // unnamed choice.
    void addSeparator();
    // Whether the item at `index` ends a group (a separator line follows it).
    bool endsGroup(int index) const;

    // Shortens the current item's title where the box is too narrow for it (a long
    // folder path), instead of cutting it off; the menu shows every title whole.
    void setElideMode(Qt::TextElideMode mode);

signals:
    void chosen(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode elideMode_ = Qt::ElideNone;
};

}  // namespace kestrum

#pragma once

#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QString>
#include <QWidget>

namespace kestrum::testing {

// What a screen reader (and a test from outside) calls a control: its accessible
// name, or the name of the label it is labelled by (how a pop-up menu has its title).
inline QString title(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible) return {};
    for (const auto& [labeller, relation] : accessible->relations(QAccessible::Label)) {
        if (labeller) return labeller->text(QAccessible::Name);
    }
    return accessible->text(QAccessible::Name);
}

// The control of that type with that title, shown or not; none when two have it.
template <class Widget>
Widget* named(const QWidget& root, const QString& name) {
    Widget* found = nullptr;
    for (Widget* widget : root.template findChildren<Widget*>()) {
        if (title(widget) == name) {
            if (found) return nullptr;  // two controls with one name and role: ambiguous
            found = widget;
        }
    }
    return found;
}

// The controls that Tab visits from the first, in order: visible and enabled ones
// that take the focus by Tab.
inline std::vector<QString> tabOrder(const QWidget& root) {
    std::vector<QString> names;
    QWidget* first = nullptr;
    for (QWidget* widget = root.nextInFocusChain(); widget && widget != &root && widget != first;
         widget = widget->nextInFocusChain()) {
        if (!root.isAncestorOf(widget) || !widget->isVisibleTo(&root) || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        if (!first) first = widget;
        names.push_back(title(widget));
    }
    return names;
}

}  // namespace kestrum::testing

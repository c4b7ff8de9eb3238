#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTest>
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

// The push button shown in `root` with that text; none when none is.
inline QPushButton* button(const QWidget& root, const QString& text) {
    for (auto* found : root.findChildren<QPushButton*>()) {
        if (found->text() == text && found->isVisibleTo(&root)) return found;
    }
    return nullptr;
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

// A stop of the keyboard focus, and whether it was on the screen when the focus
// came to it (a scrolling page moves on to the next).
struct TabStop {
    QWidget* widget = nullptr;
    bool onScreen = false;
};

// The stops that Tab visits, in order, from the widget with the focus round to the
// first stop again (at most `most` of them).
inline std::vector<TabStop> tabRound(int most = 60) {
    std::vector<TabStop> stops;
    for (QWidget* focus = QApplication::focusWidget(); focus != nullptr && static_cast<int>(stops.size()) < most;) {
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        if (!stops.empty() && focus == stops.front().widget) break;
        stops.push_back({focus, focus != nullptr && focus->isVisible() && !focus->visibleRegion().isEmpty()});
    }
    return stops;
}

// What a user would miss at the stops of a Tab round, one line each: a stop that is
// not on the screen or is only a container (the screen looks as before the Tab), a
// stop without a name to read out, a Tab that left the focus where it was.
inline std::vector<std::string> tabRoundFaults(const std::vector<TabStop>& stops) {
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QWidget* stop = stops[i].widget;
        const std::string where = "stop " + std::to_string(i + 1) + " ";
        if (stop == nullptr) {
            faults.push_back(where + "left the window without a focus");
            continue;
        }
        const std::string what = where + stop->metaObject()->className() + " \"" + title(stop).toStdString() + "\"";
        if (!stops[i].onScreen) faults.push_back(what + " is not on the screen");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
        const QAccessible::Role role = accessible ? accessible->role() : QAccessible::NoRole;
        for (const QAccessible::Role container : {QAccessible::NoRole, QAccessible::Client, QAccessible::Pane,
                                                  QAccessible::Grouping, QAccessible::Border, QAccessible::LayeredPane,
                                                  QAccessible::Window, QAccessible::Dialog}) {
            if (role == container) faults.push_back(what + " is a container, not a control");
        }
        if (title(stop).trimmed().isEmpty()) faults.push_back(what + " has no name");
        if (stops.size() > 1 && stop == stops[(i + stops.size() - 1) % stops.size()].widget) {
            faults.push_back(what + ": Tab left the focus where it was");
        }
    }
    return faults;
}

// The names and descriptions that a screen reader gets from `root` and everything in
// it, shown or not, that hold markup ('<'), one line each.
inline std::vector<std::string> markupReadOut(QWidget& root) {
    std::vector<std::string> faults;
    std::function<void(QAccessibleInterface*, const std::string&)> walk = [&](QAccessibleInterface* node,
                                                                             const std::string& path) {
        if (node == nullptr || !node->isValid()) return;
        const QObject* object = node->object();
        const std::string here = path + "/" + (object ? object->metaObject()->className() : "item");
        for (const auto& [kind, text] : {std::pair{"name", node->text(QAccessible::Name)},
                                         std::pair{"description", node->text(QAccessible::Description)}}) {
            if (text.contains(QLatin1Char('<'))) faults.push_back(here + " " + kind + ": " + text.toStdString());
        }
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), here);
    };
    walk(QAccessible::queryAccessibleInterface(&root), "");
    return faults;
}

// Faults one a line, for a failure message.
inline std::string lines(const std::vector<std::string>& faults) {
    std::string text;
    for (const auto& fault : faults) text += fault + "\n";
    return text;
}

}  // namespace kestrum::testing

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

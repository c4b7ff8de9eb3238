#pragma once

#include <QString>

class QWidget;

namespace kestrum {

// A tooltip that shows the text as it stands, line breaks kept: Qt would read a
// text that looks like markup (a file named "<b>photo.jpg") as markup.
QString plainToolTip(const QString& text);

// Gives the widget that tooltip. Screen readers get the text itself as its
// description: Qt hands them a tooltip, markup and all, where a widget has no
// description; a description of the widget's own stays.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace kestrum

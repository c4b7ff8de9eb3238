#pragma once

#include <QString>

namespace kestrum {

// A tooltip that shows the text as it stands, line breaks kept: Qt would read a
// text that looks like markup (a file named "<b>photo.jpg") as markup.
QString plainToolTip(const QString& text);

}  // namespace kestrum

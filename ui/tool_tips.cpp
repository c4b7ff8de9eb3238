#include "ui/tool_tips.h"

namespace kestrum {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + html + QStringLiteral("</p>");
}

}  // namespace kestrum

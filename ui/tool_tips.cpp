#include "ui/tool_tips.h"

#include <QVariant>
#include <QWidget>

namespace kestrum {

namespace {

// The description a tooltip gave, kept on the widget, so that the next tooltip
// replaces it but never a description of the widget's own.
constexpr const char* descriptionFromToolTip = "kestrumToolTipDescription";

}  // namespace

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + html + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    const QString tip = plainToolTip(text);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
    const QString shown = widget->accessibleDescription();
    if (shown == text || (!shown.isEmpty() && shown != widget->property(descriptionFromToolTip).toString())) return;
    widget->setAccessibleDescription(text);
    widget->setProperty(descriptionFromToolTip, text);
}

}  // namespace kestrum

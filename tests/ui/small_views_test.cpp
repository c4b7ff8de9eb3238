// The small views every window uses: shortened lines, spinners, tooltips.
#include <QApplication>
#include <QTextDocument>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/busy_indicator.h"
#include "ui/elided_label.h"
#include "ui/picker.h"
#include "ui/tool_tips.h"
#include "support/views/view_pictures.h"

namespace kestrum {
namespace {

TEST(ElidedLabel, ShortensInTheMiddleAndTellsTheWholeTextWhenItDoes) {
    // Middle elision is what lets the later checks find both the start of the name and its
    // extension.
    ElidedLabel label(TextStyle::caption, TextColor::primary, Qt::ElideMiddle);
    const QString name = QStringLiteral("Holiday <b>in</b> the mountains with the whole family 2026.mov");
    label.setText(name);
    label.show();
    // sizeHint() rounds the text's width up and adds a pixel, so at this size nothing is cut and
    // the tooltip must stay empty.
    label.resize(label.sizeHint());
    EXPECT_EQ(label.shownText(), name);
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.accessibleName(), name);

    // Half the width forces an ellipsis, which is U+2026 and not three dots.
    label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
    const QString shown = label.shownText();
    EXPECT_TRUE(shown.startsWith("Holiday")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("2026.mov")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // The whole name, never read as markup.
    EXPECT_TRUE(label.toolTip().contains("Holiday &lt;b&gt;in&lt;/b&gt; the mountains")) << label.toolTip().toStdString();
    EXPECT_LT(label.minimumSizeHint().width(), label.width());
}

TEST(ToolTips, PlainTextKeepsItsLinesAndItsAngleBrackets) {
    // Empty text stays empty, without any markup around it, so setting it leaves a widget with no
    // tooltip.
    EXPECT_EQ(plainToolTip(""), "");
    const QString tip = plainToolTip("a <i>b</i> & c\nsecond line");
    EXPECT_TRUE(tip.contains("a &lt;i&gt;b&lt;/i&gt; &amp; c<br>second line")) << tip.toStdString();
    EXPECT_TRUE(Qt::mightBeRichText(tip)) << "so that Qt reads the escaped form";
}

TEST(Picker, AnElidingPickerIsNotCountedAsClipped) {
    QWidget window;
    auto* picker = new Picker({Picker::Item{QStringLiteral("Photos / Holidays / A very long folder name indeed"), 1}},
                              &window);
    picker->setFixedWidth(120);
    window.show();
    // 120 pixels are too few for the folder path, so the picker alone is reported.
    EXPECT_EQ(testing::clippedWidgets(window).size(), 1u) << "cut off";
    picker->setElideMode(Qt::ElideMiddle);
    EXPECT_TRUE(testing::clippedWidgets(window).empty()) << "shortened on purpose";
}

TEST(BusyIndicator, TurnsOnlyWhileShown) {
    QWidget window;
    auto* spinner = new BusyIndicator(16, &window);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    window.show();
    const QImage first = spinner->grab().toImage();
    // 250 ms spans two frames of 100 ms. A wait near 800 ms would bring all eight spokes round to
    // the same picture.
    QTest::qWait(250);
    EXPECT_NE(spinner->grab().toImage(), first) << "it has moved on";
    spinner->hide();
    // grab() also paints a hidden widget, so a timer still running would show up as a changed
    // picture.
    const QImage hidden = spinner->grab().toImage();
    QTest::qWait(250);
    EXPECT_EQ(spinner->grab().toImage(), hidden);
}

}  // namespace
}  // namespace kestrum

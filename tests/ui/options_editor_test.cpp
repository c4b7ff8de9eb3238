/*
 * Drives the photo and video options editors as a user would and checks both the bound value and
 * what is shown. A test builds an ImageEditor or VideoEditor, which joins a BoundValue to an
 * editor through its binding. Menu choices, typing and keys change the value through the editor,
 * and replace sends a change the other way. Labels and menu items are matched by their whole text,
 * so new wording breaks these tests. The default locale and font are application-wide, so tests
 * that change them put them back.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "bound_value.h"
#include "ui/image_options_editor.h"
#include "ui/picker.h"
#include "ui/stepper.h"
#include "ui/video_options_editor.h"
#include "support/views/view_helpers.h"

namespace kestrum {
namespace {

using testing::BoundValue;
using testing::named;
using testing::tabOrder;

// As a user picks an item of a pop-up menu.
void choose(QComboBox* picker, const QString& item) {
    const int index = picker->findText(item);
    // findText gives -1 for a missing item. ASSERT_GE then leaves this helper but not the calling
    // test, which goes on with the menu unchanged.
    ASSERT_GE(index, 0) << item.toStdString();
    picker->setCurrentIndex(index);
    // Setting the index in code does not emit activated, which QComboBox keeps for a user's
    // choice, so it is emitted by hand.
    emit picker->activated(index);
}

// The choices, with "---" for a separator line.
std::vector<QString> items(const Picker* picker) {
    std::vector<QString> texts;
    for (int i = 0; i < picker->count(); ++i) {
        texts.push_back(picker->itemText(i));
        // The separator is not an item of its own here but is added after the last item of a
        // group, so positions after it are one higher than the picker's index.
        if (picker->endsGroup(i)) texts.emplace_back("---");
    }
    return texts;
}

// A label counts only while visible, so the view must have been shown, and its whole text must
// match.
bool showsText(const QWidget& view, const QString& text) {
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return true;
    }
    return false;
}

// Types into a field as a user would: select all, type, leave the field.
void typeInto(QLineEdit* field, const QString& text, bool finish = true) {
    // Typing over the selection replaces the old text. The keys arrive one by one, so an editor
    // that writes while typing passes through each partial text: "12000" is first "1", then "12".
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    // Emitted directly, without moving the focus. With finish set to false the field stays in the
    // middle of an edit, so a test can look at it before it is redrawn.
    if (finish) emit field->editingFinished();
}

// Sets the default locale for a scope. Declare it before the editor: the editor is then built
// under the locale and destroyed before the old one returns.
class LocaleScope {
public:
    // The initialiser copies the old default before the body replaces it.
    explicit LocaleScope(const QLocale& locale) : previous_(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

const QString useZero = "Use 0 px to keep the full size. Photos are never enlarged.";

// The value is declared before the editor, so it is built first and destroyed last; the editor's
// binding points into it for its whole life.
struct ImageEditor {
    BoundValue<ImageOptions> value;
    ImageOptionsEditor editor;

    explicit ImageEditor(ImageOptions options = {}, bool notes = true)
        : value(options), editor(value.binding(), notes) {
        editor.show();
        // placeholder
        editor.activateWindow();
        (void)QTest::qWaitForWindowActive(&editor);
    }
    Picker* format() { return named<Picker>(editor, "Photo format"); }
    Picker* quality() { return named<Picker>(editor, "Photo quality"); }
    QLineEdit* longestSide() { return named<QLineEdit>(editor, "Longest side"); }
    QSlider* slider() { return named<QSlider>(editor, "Quality"); }
};

// Starting at JPEG with the original quality level, the custom row is hidden, so the tab order has
// just the two menus.
TEST(ImageOptionsEditor, MenusInTheirOrderWithSeparators) {
    ImageEditor e({ImageFormat::jpeg, QualityLevel::original, 2048, 0.85});
    EXPECT_EQ(items(e.format()), (std::vector<QString>{"Original format", "---", "JPEG", "HEIC", "AVIF", "WebP", "PNG",
                                                       "TIFF"}));
    EXPECT_EQ(items(e.quality()),
              (std::vector<QString>{"Original size, best quality", "High (4096 px, 90%)", "Medium (2048 px, 80%)",
                                    "Low (1024 px, 60%)", "---", "Custom\u2026"}));
    EXPECT_EQ(e.format()->currentText(), "JPEG");
    EXPECT_GE(e.format()->width(), 140);
    EXPECT_GE(e.quality()->width(), 170);
    // A width equal to the minimum shows that the layout did not stretch the menu.
    EXPECT_EQ(e.format()->width(), e.format()->minimumWidth()) << "fixed, whatever is chosen";
    EXPECT_EQ(tabOrder(e.editor), (std::vector<QString>{"Photo format", "Photo quality"}));
}

// Follows one editor through its states, so each step starts from what the one before left: custom
// with the original format, PNG, TIFF, JPEG, then a preset level.
TEST(ImageOptionsEditor, ChoicesWriteTheirFieldAndTheCustomRowFollows) {
    ImageEditor e;
    EXPECT_FALSE(e.longestSide()->isVisible());
    EXPECT_FALSE(showsText(e.editor, useZero));

    choose(e.quality(), "Custom\u2026");
    EXPECT_EQ(e.value.value().level, QualityLevel::custom);
    ASSERT_TRUE(e.longestSide()->isVisible());
    EXPECT_TRUE(e.slider()->isVisible()) << "the original format keeps the quality controls";
    EXPECT_TRUE(showsText(e.editor, useZero));
    // The default custom quality of 0.85, shown as a percentage.
    EXPECT_TRUE(showsText(e.editor, "85%"));
    EXPECT_EQ(tabOrder(e.editor), (std::vector<QString>{"Photo format", "Photo quality", "Longest side", "Quality"}));

    choose(e.format(), "PNG");
    EXPECT_EQ(e.value.value().format, ImageFormat::png);
    EXPECT_TRUE(e.longestSide()->isVisible());
    // PNG leaves nothing for the quality slider to set, so the slider, its caption and its
    // percentage go, while the longest side stays.
    EXPECT_FALSE(e.slider()->isVisible());
    EXPECT_FALSE(showsText(e.editor, "85%"));
    EXPECT_FALSE(showsText(e.editor, "Quality"));
    EXPECT_TRUE(showsText(e.editor, "px"));
    EXPECT_EQ(items(e.quality())[1], "High (4096 px)") << "the summaries lose their percentage";

    choose(e.format(), "TIFF");
    // Coming back to JPEG must bring back both the slider and the percentages in the menu.
    choose(e.format(), "JPEG");
    EXPECT_TRUE(e.slider()->isVisible());
    EXPECT_EQ(items(e.quality())[1], "High (4096 px, 90%)");

    choose(e.quality(), "Low (1024 px, 60%)");
    EXPECT_FALSE(e.longestSide()->isVisible());
    EXPECT_FALSE(showsText(e.editor, useZero));
    // Choosing Low changes the level alone: the custom size 2048 and quality 0.85 are kept and not
    // replaced by the preset's 1024 and 60%.
    EXPECT_EQ(e.value.value(), (ImageOptions{ImageFormat::jpeg, QualityLevel::low, 2048, 0.85}));
}

// Each text that reads as a whole number is written while typing; other text leaves the last value
// in place.
TEST(ImageOptionsEditor, TheLongestSideIsAWholeNumberWithoutGrouping) {
    ImageEditor e({ImageFormat::jpeg, QualityLevel::custom, 2048, 0.85});
    EXPECT_EQ(e.longestSide()->text(), "2048");
    typeInto(e.longestSide(), "12000");
    EXPECT_EQ(e.value.value().customMaxDimension, 12000);
    EXPECT_EQ(e.longestSide()->text(), "12000");

    // Not a number: the value stays, and the field shows it again when editing ends.
    typeInto(e.longestSide(), "12x", false);
    // The keys "1" and "2" wrote 1 and then 12; the "x" adds nothing that can be read.
    EXPECT_EQ(e.value.value().customMaxDimension, 12);
    typeInto(e.longestSide(), "abc");
    EXPECT_EQ(e.value.value().customMaxDimension, 12);
    // Ending the edit draws the field from the value again, so the letters are gone.
    EXPECT_EQ(e.longestSide()->text(), "12");

    typeInto(e.longestSide(), "0");
    // Zero is a value of its own and not treated as missing input.
    EXPECT_EQ(e.value.value().customMaxDimension, 0);

    // Changed elsewhere: shown in the locale's digits, never grouped.
    e.value.replace({ImageFormat::jpeg, QualityLevel::custom, 1234567, 0.85});
    // Seven digits would show a grouping mark if the locale's default format were used.
    EXPECT_EQ(e.longestSide()->text(), "1234567");
}

// 0.875 is chosen to fall between two slider positions, 0.85 and 0.9, and to give 87.5%, which
// tests the rounding of the label as well.
TEST(ImageOptionsEditor, TheQualitySliderAndItsPercentage) {
    ImageEditor e({ImageFormat::webp, QualityLevel::custom, 2048, 0.875});
    EXPECT_TRUE(showsText(e.editor, "88%")) << "rounded, halves away from zero";
    // Moving the slider to its nearest position, 0.9, must not count as a user's change, or merely
    // opening the editor would alter the setting.
    EXPECT_EQ(e.value.writes, 0) << "drawing a value between the slider's steps writes nothing back";

    e.slider()->setFocus();
    QTest::keyClick(e.slider(), Qt::Key_Right);
    // The key moves from the slider's position and not from the stored value: 0.9 + 0.05 = 0.95,
    // where 0.875 + 0.05 would give 0.925.
    EXPECT_DOUBLE_EQ(e.value.value().customQuality, 0.95) << "one step from the nearest one, 0.9";
    EXPECT_TRUE(showsText(e.editor, "95%"));
    QTest::keyClick(e.slider(), Qt::Key_End);
    EXPECT_DOUBLE_EQ(e.value.value().customQuality, 1.0);
    EXPECT_TRUE(showsText(e.editor, "100%"));
    QTest::keyClick(e.slider(), Qt::Key_Home);
    // Home and End show the slider's range, 0.1 to 1.0.
    EXPECT_DOUBLE_EQ(e.value.value().customQuality, 0.1);
    EXPECT_TRUE(showsText(e.editor, "10%"));
}

TEST(ImageOptionsEditor, NotesOnlyWhenAskedAndTheFormatHasOne) {
    ImageEditor withNotes({ImageFormat::original, QualityLevel::original, 2048, 0.85}, true);
    // Returns the first visible label with text. That is the note as long as the custom row is
    // hidden, so the editors here stay at the original and high levels; otherwise labels such as
    // "px" could be found.
    const auto noteShown = [](const QWidget& view) {
        for (auto* label : view.findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) return label->text();
        }
        return QString();
    };
    EXPECT_EQ(noteShown(withNotes.editor), "");
    choose(withNotes.format(), "HEIC");
    EXPECT_EQ(noteShown(withNotes.editor), "About half the size of JPEG. Best on Apple devices.");

    // Starts from HEIC, which has a note as shown above, but with notes turned off.
    ImageEditor without({ImageFormat::heic, QualityLevel::high, 2048, 0.85}, false);
    for (const QString format : {"JPEG", "AVIF", "WebP", "PNG", "TIFF"}) {
        choose(without.format(), format);
        EXPECT_EQ(noteShown(without.editor), "") << format.toStdString();
    }
}

// The editor lives in an inner scope, so that the value can be examined both while the editor is
// bound to it and after it has gone.
TEST(ImageOptionsEditor, FollowsTheBoundValueAndLetsItGo) {
    auto value = std::make_unique<BoundValue<ImageOptions>>();
    {
        ImageOptionsEditor editor(value->binding(), true);
        editor.show();
        value->replace({ImageFormat::png, QualityLevel::custom, 640, 0.5});
        EXPECT_EQ(named<QComboBox>(editor, "Photo format")->currentText(), "PNG");
        EXPECT_EQ(named<QComboBox>(editor, "Photo quality")->currentText(), "Custom\u2026");
        EXPECT_EQ(named<QLineEdit>(editor, "Longest side")->text(), "640");
        // One subscription serves the whole editor, however many fields it shows.
        EXPECT_EQ(value->observers(), 1u);
    }
    EXPECT_EQ(value->observers(), 0u) << "the editor unsubscribed when it went away";
    // An observer left behind would be called here, after its editor was destroyed.
    value->replace({});
}

// As in ImageEditor, the value comes before the editor so that it outlives it.
struct VideoEditor {
    BoundValue<VideoOptions> value;
    VideoOptionsEditor editor;

    explicit VideoEditor(VideoOptions options = {}, bool notes = true) : value(options), editor(value.binding(), notes) {
        editor.show();
        editor.activateWindow();
        (void)QTest::qWaitForWindowActive(&editor);
    }
    Picker* format() { return named<Picker>(editor, "Video format"); }
    Picker* quality() { return named<Picker>(editor, "Video quality"); }
    Picker* resolution() { return named<Picker>(editor, "Resolution"); }
    QLineEdit* bitrate() { return named<QLineEdit>(editor, "Bitrate"); }
    // The stepper shares its name with the text field and is told apart by its type, which is why
    // the tab order below lists "Bitrate" twice.
    Stepper* stepper() { return named<Stepper>(editor, "Bitrate"); }
};

const QString bitrateCaption = "Around 8 Mbps suits 1080p, 4 Mbps 720p, 20+ Mbps 4K. Videos are never enlarged.";

TEST(VideoOptionsEditor, MenusAndTheCustomRow) {
    VideoEditor e;
    EXPECT_EQ(items(e.format()),
              (std::vector<QString>{"Original format", "---", "MP4 \u00b7 H.264", "MP4 \u00b7 HEVC", "MOV \u00b7 H.264",
                                    "MOV \u00b7 HEVC", "MP4 \u00b7 AV1", "WebM \u00b7 AV1", "WebM \u00b7 VP9"}));
    EXPECT_EQ(items(e.quality()),
              (std::vector<QString>{"Original", "High (1080p)", "Medium (720p)", "Low (480p)", "---", "Custom\u2026"}));
    EXPECT_FALSE(e.resolution()->isVisible()) << "no custom row at the original level";
    EXPECT_FALSE(showsText(e.editor, bitrateCaption));

    choose(e.format(), "MOV \u00b7 HEVC");
    // With a format chosen, the first item speaks of the resolution alone; with the original
    // format it reads just "Original".
    EXPECT_EQ(items(e.quality())[0], "Original resolution");
    choose(e.quality(), "Custom\u2026");
    EXPECT_EQ(e.value.value().format, VideoFormat::movHEVC);
    ASSERT_TRUE(e.resolution()->isVisible());
    EXPECT_EQ(items(e.resolution()),
              (std::vector<QString>{"Original", "4K (2160p)", "1440p", "1080p", "720p", "480p"}));
    // The resolution and the 8 Mbps come from the defaults, since nothing has set them yet.
    EXPECT_EQ(e.resolution()->currentText(), "1080p");
    EXPECT_EQ(e.bitrate()->text(), "8");
    EXPECT_TRUE(showsText(e.editor, "Mbps"));
    EXPECT_TRUE(showsText(e.editor, bitrateCaption));
    EXPECT_EQ(tabOrder(e.editor),
              (std::vector<QString>{"Video format", "Video quality", "Resolution", "Bitrate", "Bitrate"}));

    choose(e.resolution(), "4K (2160p)");
    EXPECT_EQ(e.value.value().customResolution, VideoResolution::uhd);
    choose(e.quality(), "High (1080p)");
    EXPECT_FALSE(e.resolution()->isVisible());
    // The custom resolution and bit rate remain stored under the High level, ready for a return to
    // custom.
    EXPECT_EQ(e.value.value(), (VideoOptions{VideoFormat::movHEVC, QualityLevel::high, VideoResolution::uhd, 8}));
}

// The stored value and the shown text may differ: the value keeps what was typed, and the field is
// rounded to one decimal when editing ends. German is used because its decimal mark is a comma.
TEST(VideoOptionsEditor, TheBitRateKeepsWhatIsTypedAndShowsOneDecimal) {
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    VideoEditor e({VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::fullHD, 2.5});
    EXPECT_EQ(e.bitrate()->text(), "2,5");

    typeInto(e.bitrate(), "12,25", false);
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 12.25);
    EXPECT_EQ(e.bitrate()->text(), "12,25") << "left alone while typed";
    emit e.bitrate()->editingFinished();
    // 12.25 is shown as 12,3, and the check below makes sure that this rounding does not reach the
    // value.
    EXPECT_EQ(e.bitrate()->text(), "12,3");
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 12.25);

    typeInto(e.bitrate(), "150");
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 150) << "outside the stepper's range, kept as typed";
    // In German the point groups thousands, so the finished text could be read as 1000. The value
    // must stay at the 1 read from the first key, and the field then shows that.
    typeInto(e.bitrate(), "1.000");
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 1) << "'1.' read as 1 while typing; never 1000";
    EXPECT_EQ(e.bitrate()->text(), "1");
}

// Covers both ends of the range, 0.5 and 100, and then a typed value that lies outside it.
TEST(VideoOptionsEditor, TheStepperMovesWithinItsRange) {
    VideoEditor e({VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::fullHD, 99.5});
    e.stepper()->setFocus();
    QTest::keyClick(e.stepper(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 100);
    EXPECT_EQ(e.bitrate()->text(), "100");
    QTest::keyClick(e.stepper(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 100) << "no higher than 100";

    // Set from outside, so the stepper must count from the new value and not from its last
    // position.
    e.value.replace({VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::fullHD, 1});
    QTest::keyClick(e.stepper(), Qt::Key_Down);
    QTest::keyClick(e.stepper(), Qt::Key_Down);
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 0.5) << "no lower than 0.5";
    EXPECT_EQ(e.bitrate()->text(), "0.5");

    typeInto(e.bitrate(), "150");
    e.stepper()->setFocus();
    QTest::keyClick(e.stepper(), Qt::Key_Up);
    // Up has nowhere to go from 150 and must not pull the value down to 100.
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 150);
    QTest::keyClick(e.stepper(), Qt::Key_Down);
    // Down goes straight to the upper end, 100, and not one step below 150.
    EXPECT_DOUBLE_EQ(e.value.value().customBitrateMbps, 100) << "a press brings a typed value into the range";
}

// Both HEVC formats share one note, so switching from MP4 to MOV must keep it, and the original
// format must remove it.
TEST(VideoOptionsEditor, NotesOnlyWhenAskedAndTheFormatHasOne) {
    const QString hevc = "About half the size of H.264 at the same quality. Keeps HDR.";
    VideoEditor e;
    EXPECT_FALSE(showsText(e.editor, hevc));
    choose(e.format(), "MP4 \u00b7 HEVC");
    EXPECT_TRUE(showsText(e.editor, hevc));
    choose(e.format(), "MOV \u00b7 HEVC");
    EXPECT_TRUE(showsText(e.editor, hevc));
    choose(e.format(), "Original format");
    EXPECT_FALSE(showsText(e.editor, hevc));

    // Uses a format that has a note, so its absence is due to the flag alone.
    VideoEditor without({VideoFormat::mp4HEVC, QualityLevel::high, VideoResolution::fullHD, 8}, false);
    EXPECT_FALSE(showsText(without.editor, hevc));
}

}  // namespace
}  // namespace kestrum

namespace kestrum {
namespace {

// The photo and the video editor stand one above the other: a picker of one kind
// is as wide in both, so that their rows end together, whatever the font.
TEST(OptionsEditors, PickersOfOneKindShareOneWidth) {
    // The two kinds of editor list different texts, whose widths change with the font, so equal
    // widths at three sizes are unlikely to be chance.
    for (const double points : {9.0, 10.0, 13.0}) {
        QFont font = QApplication::font();
        const QFont previous = font;
        font.setPointSizeF(points);
        // Set before the editors are built, so that their widths are worked out with this font.
        QApplication::setFont(font);
        {
            // The inner scope destroys both editors before the font is put back, so they are not
            // laid out again for it.
            ImageEditor image;
            VideoEditor video;
            EXPECT_EQ(image.quality()->width(), video.quality()->width()) << points << " pt";
            EXPECT_EQ(image.format()->width(), video.format()->width()) << points << " pt";
        }
        // Restored in each round, so the next one starts from the application's own font.
        QApplication::setFont(previous);
    }
}

}  // namespace
}  // namespace kestrum

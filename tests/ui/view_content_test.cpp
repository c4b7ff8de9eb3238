// What the views show, as functions of their models: no widgets here.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/image_options_content.h"
#include "ui/locale_numbers.h"
#include "ui/sign_in_form_content.h"
#include "ui/video_options_content.h"

namespace kestrum {
namespace {

using Mode = SignInModel::Mode;

TEST(SignInFormContent, ThePaneFollowsTheModeFirstAndTheCodeStepSecond) {
    // The last two rows matter most: with an API key the two-factor flag changes nothing, while
    // with a password it moves the form on to the code pane.
    const std::tuple<Mode, bool, SignInPane> cases[] = {
        {Mode::password, false, SignInPane::password},
        {Mode::password, true, SignInPane::code},
        {Mode::apiKey, false, SignInPane::apiKey},
        {Mode::apiKey, true, SignInPane::apiKey},  // a pending code step waits behind the key
    };
    for (const auto& [mode, needsTwoFactor, pane] : cases) {
        EXPECT_EQ(signInPane(mode, needsTwoFactor), pane) << static_cast<int>(mode) << needsTwoFactor;
    }
}

TEST(SignInFormContent, TheCodeStepTextsChangeTogether) {
    // All three strings are compared as one value, so a wording that belongs to the other kind of
    // code fails the test even if the remaining two are right.
    EXPECT_EQ(codeStepTexts(false), (CodeStepTexts{"Enter the 6-digit code from your authenticator app.",
                                                   "Authentication code", "Use a recovery code"}));
    EXPECT_EQ(codeStepTexts(true), (CodeStepTexts{"Enter one of your two-factor recovery codes.", "Recovery code",
                                                  "Use an authentication code"}));
    // The flag picks the tighter spacing of 8; without it the rows stand 10 apart.
    EXPECT_EQ(signInFormSpacing(true), 8);
    EXPECT_EQ(signInFormSpacing(false), 10);
}

// The defaults for side and quality let each test name just the values it varies.
ImageOptions image(ImageFormat format, QualityLevel level, std::int64_t side = 2048, double quality = 0.85) {
    return ImageOptions{format, level, side, quality};
}

// Two things vary by format: the first label is plain "Original" only when the format is kept, and
// PNG and TIFF, being lossless, drop the percentage from the three presets.
TEST(ImageOptionsContent, QualityLabelsDependOnTheFormat) {
    using Labels = std::array<std::string, 5>;
    const std::pair<ImageFormat, Labels> cases[] = {
        {ImageFormat::original,
         {"Original", "High (4096 px, 90%)", "Medium (2048 px, 80%)", "Low (1024 px, 60%)", "Custom\u2026"}},
        {ImageFormat::jpeg,
         {"Original size, best quality", "High (4096 px, 90%)", "Medium (2048 px, 80%)", "Low (1024 px, 60%)",
          "Custom\u2026"}},
        {ImageFormat::webp,
         {"Original size, best quality", "High (4096 px, 90%)", "Medium (2048 px, 80%)", "Low (1024 px, 60%)",
          "Custom\u2026"}},
        {ImageFormat::png,
         {"Original size, best quality", "High (4096 px)", "Medium (2048 px)", "Low (1024 px)", "Custom\u2026"}},
        {ImageFormat::tiff,
         {"Original size, best quality", "High (4096 px)", "Medium (2048 px)", "Low (1024 px)", "Custom\u2026"}},
    };
    for (const auto& [format, labels] : cases) {
        // The labels describe the presets, whatever level and custom values are chosen.
        for (const auto& options : {image(format, QualityLevel::original), image(format, QualityLevel::custom, 0, 0.3)}) {
            EXPECT_EQ(imageOptionsContent(options, true).qualityLabels, labels) << imageFormatTitle(format);
        }
    }
}

TEST(ImageOptionsContent, WhichRowsShow) {
    struct Case {
        ImageOptions options;
        bool customRow;
        bool quality;
    };
    // The custom row depends on the level alone, while the quality field also needs a format with
    // a lossy setting. Keeping the original format at the custom level still shows quality, but
    // PNG and TIFF show the row without it.
    const Case cases[] = {
        {image(ImageFormat::jpeg, QualityLevel::high), false, false},
        {image(ImageFormat::original, QualityLevel::original), false, false},
        {image(ImageFormat::original, QualityLevel::custom), true, true},
        {image(ImageFormat::heic, QualityLevel::custom), true, true},
        {image(ImageFormat::avif, QualityLevel::custom), true, true},
        {image(ImageFormat::png, QualityLevel::custom), true, false},
        {image(ImageFormat::tiff, QualityLevel::custom), true, false},
    };
    for (const auto& c : cases) {
        const auto content = imageOptionsContent(c.options, true);
        EXPECT_EQ(content.showsCustomRow, c.customRow) << imageFormatTitle(c.options.format);
        EXPECT_EQ(content.showsQuality, c.quality) << imageFormatTitle(c.options.format);
    }
}

TEST(ImageOptionsContent, QualityPercentRoundsHalvesAwayFromZero) {
    // 0.875 and 0.625 are exact in binary, so they give true halves: 87.5 becomes 88 and 62.5
    // becomes 63. Rounding halves to even would turn the second into 62. At the low end 0.5
    // becomes 1, while 0.4 falls to 0.
    const std::pair<double, std::int64_t> cases[] = {{0.875, 88}, {0.625, 63}, {0.85, 85}, {0.1, 10}, {1.0, 100},
                                                     {0.005, 1}, {0.004, 0}};
    for (const auto& [quality, percent] : cases) {
        EXPECT_EQ(imageOptionsContent(image(ImageFormat::jpeg, QualityLevel::custom, 2048, quality), true).qualityPercent,
                  percent)
            << quality;
    }
}

TEST(ImageOptionsContent, NotesOnlyWhenAskedAndTheFormatHasOne) {
    // Asking for notes is not enough: the original format has none to give.
    EXPECT_EQ(imageOptionsContent(image(ImageFormat::original, QualityLevel::high), true).note, std::nullopt);
    EXPECT_EQ(imageOptionsContent(image(ImageFormat::png, QualityLevel::high), true).note,
              "Lossless, but large for photos.");
    // With notes switched off, no format may return one, PNG included.
    for (const ImageFormat format : allImageFormats) {
        EXPECT_EQ(imageOptionsContent(image(format, QualityLevel::custom), false).note, std::nullopt);
    }
    const std::vector<std::string> titles{"Original format", "JPEG", "HEIC", "AVIF", "WebP", "PNG", "TIFF"};
    // Titles are matched by position, so this also fixes the order of allImageFormats. A format
    // added there needs its title at the same place in the list above.
    for (std::size_t i = 0; i < allImageFormats.size(); ++i) EXPECT_EQ(imageFormatTitle(allImageFormats[i]), titles[i]);
}

// Resolution and bitrate are fixed, as the tests that use this vary only the format and the level.
VideoOptions video(VideoFormat format, QualityLevel level) {
    return VideoOptions{format, level, VideoResolution::hd, 3.5};
}

TEST(VideoOptionsContent, QualityLabelsAndRows) {
    using Labels = std::array<std::string, 5>;
    // Every format that converts shares these labels. Keeping the original format differs in the
    // first one only, "Original" instead of "Original resolution".
    const Labels converted{"Original resolution", "High (1080p)", "Medium (720p)", "Low (480p)", "Custom\u2026"};
    EXPECT_EQ(videoOptionsContent(video(VideoFormat::original, QualityLevel::high), true).qualityLabels,
              (Labels{"Original", "High (1080p)", "Medium (720p)", "Low (480p)", "Custom\u2026"}));
    for (const VideoFormat format : allVideoFormats) {
        // The original format has its own labels, checked above.
        if (format == VideoFormat::original) continue;
        EXPECT_EQ(videoOptionsContent(video(format, QualityLevel::custom), true).qualityLabels, converted)
            << videoFormatTitle(format);
    }
    EXPECT_TRUE(videoOptionsContent(video(VideoFormat::webmVP9, QualityLevel::custom), true).showsCustomRow);
    // Preset levels bring their own resolution, so the row for custom values stays hidden.
    for (const QualityLevel level : {QualityLevel::original, QualityLevel::high, QualityLevel::low}) {
        EXPECT_FALSE(videoOptionsContent(video(VideoFormat::mp4H264, level), true).showsCustomRow);
    }
}

TEST(VideoOptionsContent, TitlesAndNotes) {
    const std::vector<std::string> formats{"Original format", "MP4 \u00b7 H.264", "MP4 \u00b7 HEVC", "MOV \u00b7 H.264",
                                           "MOV \u00b7 HEVC",   "MP4 \u00b7 AV1",   "WebM \u00b7 AV1", "WebM \u00b7 VP9"};
    // As with the image formats, the position counts: the order of allVideoFormats and that of the
    // titles must change together.
    for (std::size_t i = 0; i < allVideoFormats.size(); ++i) EXPECT_EQ(videoFormatTitle(allVideoFormats[i]), formats[i]);
    const std::vector<std::string> resolutions{"Original", "4K (2160p)", "1440p", "1080p", "720p", "480p"};
    for (std::size_t i = 0; i < allVideoResolutions.size(); ++i) {
        EXPECT_EQ(videoResolutionTitle(allVideoResolutions[i]), resolutions[i]);
    }

    EXPECT_EQ(videoOptionsContent(video(VideoFormat::original, QualityLevel::high), true).note, std::nullopt);
    const auto hevc = videoOptionsContent(video(VideoFormat::mp4HEVC, QualityLevel::high), true).note;
    EXPECT_EQ(hevc, "About half the size of H.264 at the same quality. Keeps HDR.");
    // The note follows the codec and not the container, so HEVC reads the same in MP4 and MOV, as
    // AV1 does in MP4 and WebM below.
    EXPECT_EQ(videoOptionsContent(video(VideoFormat::movHEVC, QualityLevel::high), true).note, hevc);
    EXPECT_EQ(note(VideoFormat::mp4AV1), note(VideoFormat::webmAV1));
    // Both encoders are software ones here: nothing about a machine's hardware encoders.
    EXPECT_EQ(note(VideoFormat::webmAV1),
              "Smallest files: about a third smaller than HEVC. Plays in Chrome, Edge, Firefox and on recent Apple "
              "devices. Slower to save than HEVC. Keeps HDR.");
    for (const VideoFormat format : allVideoFormats) {
        // The flag silences the content's note for every format, while note() itself takes no flag
        // and has a text for all but the original format.
        EXPECT_EQ(videoOptionsContent(video(format, QualityLevel::custom), false).note, std::nullopt);
        EXPECT_EQ(note(format).has_value(), format != VideoFormat::original);
    }
}

TEST(VideoOptionsContent, TheStepperMovesOnlyWithinItsRange) {
    struct Case {
        double from;
        bool up;
        double to;
    };
    // A step is 0.5 and is not snapped to multiples of it: 0.2 goes up to 0.7 and 2.3 to 2.8.
    // Results are brought into 0.5 to 100, so 150 down gives 100 and -3 up gives 0.5. A press that
    // leads further out of the range leaves the value alone, as with 150 up or 0.2 down.
    const Case cases[] = {
        {8, true, 8.5},      {8, false, 7.5},    {99.5, true, 100},  {100, true, 100},  // no higher than 100
        {1, false, 0.5},     {0.5, false, 0.5},  {0.5, true, 1},                       // no lower than 0.5
        {150, true, 150},    {150, false, 100},  // typed above: kept, a press down brings it within
        {0.2, false, 0.2},   {0.2, true, 0.7},   {-3, true, 0.5},   {2.3, true, 2.8},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(steppedBitrate(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
        // A step counts as possible exactly when it would change the value, so a button enabled by
        // this never does nothing. Both functions must therefore agree on the limits.
        EXPECT_EQ(canStepBitrate(c.from, c.up), c.from != c.to) << c.from << (c.up ? " up" : " down");
    }
}

TEST(LocaleNumbers, WholeNumbersHaveNoGroupingSeparators) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    // QLocale groups thousands by default, which would give "12,000" here; the reader below
    // refuses that form, so the writer must not produce it.
    EXPECT_EQ(LocaleNumbers::whole(12000, english), "12000");
    EXPECT_EQ(LocaleNumbers::whole(-2048, german), "-2048");
    // Spaces around the number are ignored.
    EXPECT_EQ(LocaleNumbers::readWhole(" 4096 ", english), 4096);
    EXPECT_EQ(LocaleNumbers::readWhole("12,000", english), std::nullopt) << "a grouping separator is refused";
    // In German the point separates groups. Dropping it silently would turn a mistyped 2.5 with
    // extra zeros into 2500.
    EXPECT_EQ(LocaleNumbers::readWhole("2.500", german), std::nullopt) << "not 2500";
    EXPECT_EQ(LocaleNumbers::readWhole("2.5", english), std::nullopt);
    EXPECT_EQ(LocaleNumbers::readWhole("", english), std::nullopt);
    // Twenty nines exceed any 64-bit integer, and the result is no value rather than a wrapped or
    // clamped one.
    EXPECT_EQ(LocaleNumbers::readWhole("99999999999999999999", english), std::nullopt);
    // The locale's own digits, both ways.
    EXPECT_EQ(LocaleNumbers::readWhole(LocaleNumbers::whole(12000, arabic), arabic), 12000);
}

TEST(LocaleNumbers, DecimalsShowAtMostTheirDigitsRoundedHalvesAwayFromZero) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Each row holds the value, then its English and its German form with one decimal at most.
    // 12.25 is an exact half and goes up to 12.3, a trailing zero is dropped as in "8", and -0.04
    // rounds to "0" without a minus sign. 1234.5 stays ungrouped.
    const std::tuple<double, const char*, const char*> cases[] = {
        {8, "8", "8"},           {2.5, "2.5", "2,5"},   {12.25, "12.3", "12,3"}, {0.04, "0", "0"},
        {-0.04, "0", "0"},       {100, "100", "100"},   {1234.5, "1234.5", "1234,5"}, {0.05, "0.1", "0,1"},
    };
    for (const auto& [value, inEnglish, inGerman] : cases) {
        EXPECT_EQ(LocaleNumbers::decimal(value, 1, english), inEnglish) << value;
        EXPECT_EQ(LocaleNumbers::decimal(value, 1, german), inGerman) << value;
    }
    EXPECT_EQ(LocaleNumbers::readDecimal("2,5", german), 2.5);
    EXPECT_EQ(LocaleNumbers::readDecimal("12.25", english), 12.25) << "what is typed is kept, not rounded";
    // Refused as a grouped number, so that it is read neither as 1 nor as 1000.
    EXPECT_EQ(LocaleNumbers::readDecimal("1.000", german), std::nullopt);
    EXPECT_EQ(LocaleNumbers::readDecimal("abc", english), std::nullopt);
    // Beyond the range of a double: no value comes back instead of infinity.
    EXPECT_EQ(LocaleNumbers::readDecimal("1e999", english), std::nullopt);
    // Reading does not limit the number to the stepper's range; a typed 150 is kept until a step
    // down brings it to 100.
    EXPECT_EQ(LocaleNumbers::readDecimal("150", english), 150);
}

}  // namespace
}  // namespace kestrum

// Pictures of each view in its main states, at 1x and 2x, in a light and a dark
// palette, written into the build folder's screenshots/ for review; and a check
// that nothing in them is drawn smaller than it needs.
#include <memory>

#include <QBoxLayout>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include "bound_value.h"
#include "sign_in_fixture.h"
#include "ui/icons.h"
#include "ui/image_options_editor.h"
#include "ui/sign_in_form.h"
#include "ui/video_options_editor.h"
#include "support/views/view_pictures.h"

namespace kestrum {
namespace {

using testing::BoundValue;
using testing::SignInFixture;
using testing::writePictures;

constexpr int formWidth = 440;
// The icon sheet takes its width from this too, as 560 + 200 = 760, so a change here also changes
// that picture.
constexpr int editorWidth = 560;

// Ends each line with a line break, the last one too; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Hands over a way to build the form, not a form, so `writePictures` can make as many as it needs.
// Each one reads the fixture's model as it stands at that moment, so the state to be shown must be
// set before this call.
void pictureForm(const QString& name, SignInFixture& f, bool compact = false) {
    const auto clipped = writePictures(
        name, [&] { return std::make_unique<SignInForm>(f.model, f.workspace, compact); }, formWidth);
    // An expectation and not an assertion: a clipped text is reported and the pictures after it
    // are still made.
    EXPECT_TRUE(clipped.empty()) << joined(clipped);
}

// Each block has a fixture of its own, so no state passes from one group of pictures to the next.
// Within a block the pictures build on each other and their order matters.
TEST(Screenshots, SignInForm) {
    {
        SignInFixture f;
        f.model.setEmail("ada@example.org");
        f.model.setPassword("correct horse");
        pictureForm("sign-in-password", f);
        pictureForm("sign-in-password-compact", f, true);
    }
    {
        SignInFixture f;
        f.reachCodeStep();
        f.model.setCode("123 456");
        pictureForm("sign-in-code", f);
        f.model.setUseRecoveryCode(true);
        // Emptied here, so that the picture shows an empty field whatever the switch does with
        // "123 456".
        f.model.setCode("");
        pictureForm("sign-in-recovery-code", f);
    }
    {
        SignInFixture f;
        // A new model starts with e-mail and password, so one toggle leads to the API key.
        f.model.toggleMode();
        f.model.setApiKey("a-key");
        pictureForm("sign-in-api-key", f);
    }
    {
        SignInFixture f;
        f.model.setEmail("ada@example.org");
        f.model.setPassword("wrong");
        // The reply has to be in place before `submit()`. `settle()` then has to run before the
        // picture is taken, or the error would not have reached the model yet.
        f.failNextWith(401, "Unauthenticated.");
        f.model.submit();
        f.settle();
        pictureForm("sign-in-error", f);
        f.failNextWith(422, "The service could not sign you in because the account is locked after too many attempts; "
                            "wait an hour or reset the password from the link that was sent to your address.");
        f.model.submit();
        f.settle();
        pictureForm("sign-in-error-long", f, true);
    }
}

// Each call has its own bound value, so one picture's options cannot leak into the next. The value
// is declared before the callback that uses it and outlives the `writePictures` call.
void pictureImage(const QString& name, const ImageOptions& options, bool notes) {
    BoundValue<ImageOptions> value(options);
    const auto clipped = writePictures(
        name, [&] { return std::make_unique<ImageOptionsEditor>(value.binding(), notes); }, editorWidth);
    EXPECT_TRUE(clipped.empty()) << joined(clipped);
}

void pictureVideo(const QString& name, const VideoOptions& options, bool notes) {
    BoundValue<VideoOptions> value(options);
    const auto clipped = writePictures(
        name, [&] { return std::make_unique<VideoOptionsEditor>(value.binding(), notes); }, editorWidth);
    EXPECT_TRUE(clipped.empty()) << joined(clipped);
}

// The last two numbers differ only in the rows with a custom level; both preset rows keep 2048 and
// 0.85. The custom rows take in a 0 and a fraction with three decimals, 0.875.
TEST(Screenshots, ImageOptionsEditor) {
    pictureImage("image-original", {}, true);
    pictureImage("image-preset-jpeg", {ImageFormat::jpeg, QualityLevel::high, 2048, 0.85}, true);
    pictureImage("image-preset-heic-no-notes", {ImageFormat::heic, QualityLevel::original, 2048, 0.85}, false);
    pictureImage("image-custom-webp", {ImageFormat::webp, QualityLevel::custom, 12000, 0.875}, true);
    pictureImage("image-custom-png", {ImageFormat::png, QualityLevel::custom, 0, 0.85}, true);
    pictureImage("image-custom-original-no-notes", {ImageFormat::original, QualityLevel::custom, 2048, 1.0}, false);
}

TEST(Screenshots, VideoOptionsEditor) {
    pictureVideo("video-original", {}, true);
    pictureVideo("video-preset-hevc", {VideoFormat::mp4HEVC, QualityLevel::high, VideoResolution::fullHD, 8}, true);
    pictureVideo("video-preset-h264-no-notes",
                 {VideoFormat::movH264, QualityLevel::low, VideoResolution::fullHD, 8}, false);
    // The custom rows pair a whole number of three digits, 100, with one that has decimals, 12.25;
    // the presets both stay at 8.
    pictureVideo("video-custom-av1", {VideoFormat::webmAV1, QualityLevel::custom, VideoResolution::uhd, 100}, true);
    pictureVideo("video-custom-no-notes", {VideoFormat::mp4H264, QualityLevel::custom, VideoResolution::hd, 12.25},
                 false);
}

// Paints an icon through its engine, so that a 2x picture shows it at 2x.
class IconView : public QWidget {
public:
    // The fixed size keeps the row's layout from stretching the view, so `rect()` in `paintEvent`
    // is exactly `size` by `size`.
    IconView(QIcon icon, int size, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        icon_.paint(&painter, rect());
    }

private:
    QIcon icon_;
};

// Sixteen symbols at 32 px take 512 px before the gaps between them and the margins, hence a sheet
// wider than the editors. A new symbol appears in the picture only once it is added to the array.
TEST(Screenshots, Icons) {
    // Our drawings (the desktop's theme may replace them), in the palette's text colour.
    const Symbol all[] = {Symbol::uploading, Symbol::uploadAttention, Symbol::uploadDone, Symbol::uploadingFile,
                          Symbol::success,   Symbol::trash,           Symbol::warning,    Symbol::account,
                          Symbol::conversion, Symbol::help,           Symbol::download,   Symbol::photo,
                          Symbol::video,     Symbol::drive,           Symbol::home,       Symbol::reload};
    writePictures(
        "icons",
        [&] {
            auto sheet = std::make_unique<QWidget>();
            auto* rows = new QVBoxLayout(sheet.get());
            for (const int size : {16, 32}) {
                auto* row = new QHBoxLayout;
                for (const Symbol symbol : all) {
                    // A sheet without a parent has the application's palette at this moment. The
                    // drawing gets a plain colour from it, so a palette set on the sheet
                    // afterwards would not be passed on to the icons.
                    const QColor ink = sheet->palette().color(QPalette::WindowText);
                    row->addWidget(new IconView(Icons::drawing(symbol, ink), size, sheet.get()));
                }
                // Takes up the width left over, so both rows keep their icons packed to the left.
                row->addStretch(1);
                // The row was made without a parent; this hands it to the sheet's layout, which
                // then owns it.
                rows->addLayout(row);
            }
            return sheet;
        },
        editorWidth + 200);
}

}  // namespace
}  // namespace kestrum

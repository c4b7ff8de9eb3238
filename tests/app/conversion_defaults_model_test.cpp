/*
 * Runs the model behind the conversion defaults against a SettingsStore that writes to a temporary
 * file. One test goes from model to store: an edit is stored at once, a subscriber hears of real
 * changes, and reset brings the defaults back. The other goes from store to model, where reload
 * picks up what was stored meanwhile and leaves the file's text as it was.
 */
#include "app/conversion_defaults_model.h"

#include <gtest/gtest.h>

#include "support/fake_credential_store.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

struct DefaultsFixture {
    // The directory is declared before the store because members are built in this order and the
    // store's path is taken from it.
    testing::TempDir dir;
    SettingsStore settings{SettingsFile(dir / "settings.json"),
                           std::make_shared<testing::FakeCredentialStore>()};

    void seed(const std::string& json) { testing::writeFile(dir / "settings.json", json); }
    std::string fileText() const { return testing::readFile(dir / "settings.json"); }
};

ConversionSettings heicMedium() {
    ConversionSettings settings;
    settings.image.format = ImageFormat::heic;
    settings.image.level = QualityLevel::medium;
    return settings;
}

TEST(ConversionDefaultsModel, EditsAreStoredAtOnceAndResetRestoresTheDefaults) {
    DefaultsFixture f;
    ConversionDefaultsModel model(f.settings);
    EXPECT_EQ(model.conversion(), ConversionSettings{});
    EXPECT_FALSE(model.canReset());
    int changes = 0;
    const auto heard = model.subscribe([&] { ++changes; });

    model.setConversion(heicMedium());
    EXPECT_EQ(f.settings.conversion(), heicMedium());
    EXPECT_TRUE(model.canReset());
    EXPECT_EQ(changes, 1);
    model.setConversion(heicMedium());
    EXPECT_EQ(changes, 1) << "no change, nothing stored";

    // Only removeLocation differs from the defaults here, so canReset has to look at more than the
    // image and video choices.
    ConversionSettings onlyLocation;
    onlyLocation.removeLocation = true;
    model.setConversion(onlyLocation);
    EXPECT_TRUE(model.canReset());
    model.reset();
    EXPECT_EQ(f.settings.storedConversion().decoded, ConversionSettings{});
    EXPECT_FALSE(model.canReset());
}

// Becoming active again shows what the share program stored, and writes nothing:
// settings this version cannot decode are kept for the program that wrote them.
TEST(ConversionDefaultsModel, ReloadShowsTheStoredValueAndNeverWrites) {
    DefaultsFixture f;
    f.settings.setConversion(heicMedium());
    ConversionDefaultsModel model(f.settings);
    EXPECT_EQ(model.conversion(), heicMedium());

    const std::string undecodable = R"({"conversion": "[\"from a newer version\"]", "accountName": "Ann"})";
    f.seed(undecodable);
    model.reload();
    // A value that cannot be decoded leaves the model with what it showed before; a model opened
    // on the same text has nothing earlier and starts from the defaults.
    EXPECT_EQ(model.conversion(), heicMedium());
    EXPECT_EQ(f.fileText(), undecodable);

    ConversionDefaultsModel opened(f.settings);
    EXPECT_EQ(opened.conversion(), ConversionSettings{});
    opened.reload();
    EXPECT_EQ(f.fileText(), undecodable);

    // A missing key is not an undecodable one: it means nothing is stored, so reload goes back to
    // the defaults.
    f.seed(R"({"accountName": "Ann"})");
    model.reload();
    EXPECT_EQ(model.conversion(), ConversionSettings{});

    ConversionSettings shared = heicMedium();
    shared.video.format = VideoFormat::mp4HEVC;
    f.settings.setConversion(shared);
    // The text is read after the store's own write, so any difference later could come only from
    // reload.
    const std::string stored = f.fileText();
    model.reload();
    EXPECT_EQ(model.conversion(), shared);
    EXPECT_EQ(f.fileText(), stored);
}

}  // namespace
}  // namespace kestrum

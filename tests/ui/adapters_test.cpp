// The Qt adapters every window uses: main executor, model binding, value binding,
// text styles and colours, link buttons, icons.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "bound_value.h"
#include "support/views/drawn_pixels.h"
#include "support/temp_dir.h"
#include "ui/icons.h"
#include "ui/link_button.h"
#include "ui/model_binding.h"
#include "ui/qt_main_executor.h"
#include "ui/styled_label.h"
#include "ui/value_binding.h"
#include "ui/view_style.h"
#include "support/views/view_pictures.h"

namespace kestrum {
namespace {

using testing::BoundValue;

// Runs the events already posted, as the loop would between two user actions.
void runPosted() { QCoreApplication::sendPostedEvents(); }

// The first call is posted from the main thread and fifty more from a worker, so 51 numbers must
// come out as 0 to 50. The vectors need no lock: the closures are expected to run on the main
// thread, after the worker has been joined.
TEST(QtMainExecutor, RunsPostedWorkLaterOnTheMainThreadInOrder) {
    QtMainExecutor main;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    main.post([&] {
        ran.push_back(0);
        threads.push_back(std::this_thread::get_id());
    });
    EXPECT_TRUE(ran.empty()) << "never inline, even from the main thread";
    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i) {
            // The number is captured by value, since the loop has moved on by the time the closure
            // runs.
            main.post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    // Joining first puts all the worker's posts in the queue before the single pass of events
    // below.
    worker.join();
    runPosted();
    ASSERT_EQ(ran.size(), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    for (const auto& thread : threads) EXPECT_EQ(thread, mainThread);
}

// The shared pointer serves as a probe: its use count shows whether the queued closure still
// exists, whether or not it ever ran.
TEST(QtMainExecutor, WorkLeftWhenTheExecutorGoesIsDroppedNotRun) {
    auto main = std::make_unique<QtMainExecutor>();
    auto held = std::make_shared<int>(0);
    bool ran = false;
    std::thread worker([&] { main->post([&ran, held] { ran = true; }); });
    worker.join();
    // One reference is held here and one by the queued closure.
    EXPECT_EQ(held.use_count(), 2);
    main.reset();
    EXPECT_EQ(held.use_count(), 1) << "the queued work was destroyed with the executor";
    // An event that outlived the executor would be delivered here and set the flag.
    runPosted();
    EXPECT_FALSE(ran);
}

// Last among the executor's tests: the application's loop ends once here.
TEST(QtMainExecutor, NothingRunsOnceTheLoopHasEnded) {
    QtMainExecutor main;
    auto held = std::make_shared<int>(0);
    bool first = false, late = false, afterwards = false;
    main.post([&, held] {
        first = true;
        QCoreApplication::quit();
        // Posted while the loop is ending: it must not run in the teardown.
        main.post([&late, held] { late = true; });
    });
    QTimer::singleShot(10'000, [] { QCoreApplication::exit(1); });  // a bound, should quitting fail
    // Code 0 shows that quit ended the loop; the timer would have ended it with 1.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(first);
    main.post([&afterwards, held] { afterwards = true; });
    // Both ways of delivering events are tried after the loop's end, for the work posted during it
    // and the work posted after it.
    runPosted();
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
    EXPECT_FALSE(afterwards);
}

// A minimal model for ModelBinding. Its observer list is open, so that a test can notify from a
// chosen thread and count the subscriptions.
struct Counter {
    ObserverList observers;
    Subscription subscribe(std::function<void()> observer) { return observers.subscribe(std::move(observer)); }
};

// The redraw count tells the story: 1 after a change on this thread, still 1 after a worker's
// change until events run, then 2, then 3 through the moved binding, and still 3 once the binding
// is gone.
TEST(ModelBinding, RedrawsOnTheViewsThreadUntilItGoes) {
    Counter model;
    QObject view;
    int redraws = 0;
    auto binding = std::make_unique<ModelBinding>(model, &view, [&] { ++redraws; });
    model.observers.notify();
    EXPECT_EQ(redraws, 1) << "a change on the view's thread redraws at once";

    std::thread worker([&] { model.observers.notify(); });
    worker.join();
    EXPECT_EQ(redraws, 1);
    runPosted();
    EXPECT_EQ(redraws, 2) << "a change on another thread redraws on the view's";

    // Moved into the view's member: still one subscription.
    ModelBinding member;
    member = std::move(*binding);
    // Destroys the moved-from binding, which must not take the subscription with it; the size of 1
    // below also rules out a second one.
    binding.reset();
    EXPECT_EQ(model.observers.size(), 1u);
    model.observers.notify();
    EXPECT_EQ(redraws, 3);

    std::thread late([&] { model.observers.notify(); });
    late.join();
    // Unsubscribing alone is not enough here, because the worker's change has already queued a
    // redraw; that one must be dropped too.
    member = ModelBinding();  // the view goes before the queued redraw runs
    EXPECT_EQ(model.observers.size(), 0u);
    runPosted();
    model.observers.notify();
    EXPECT_EQ(redraws, 3);
}

// Here the binding outlives its view, so the queued redraw has to be dropped because the view is
// gone and not because the binding unsubscribed.
TEST(ModelBinding, AQueuedRedrawForADeletedViewIsDropped) {
    Counter model;
    auto view = std::make_unique<QObject>();
    int redraws = 0;
    ModelBinding binding(model, view.get(), [&] { ++redraws; });
    std::thread worker([&] { model.observers.notify(); });
    worker.join();
    view.reset();
    runPosted();
    EXPECT_EQ(redraws, 0);
}

// Two fields, so that writing one can be seen to leave the other alone.
struct Settings {
    int count = 1;
    std::string name = "a";
    bool operator==(const Settings&) const = default;
};

// From {3, "x"}, setting the name gives {3, "y"} in one write of the whole value. The observer
// hears that write and the later replacement, which makes two.
TEST(ValueBinding, AMemberWritesTheWholeValueWithOneFieldChanged) {
    BoundValue<Settings> whole(Settings{3, "x"});
    const auto name = whole.binding().member(&Settings::name);
    int heard = 0;
    auto subscription = name.subscribe([&] { ++heard; });
    EXPECT_EQ(name.get(), "x");
    name.set("y");
    // The extra parentheses keep the preprocessor from splitting the braced value at its comma.
    EXPECT_EQ(whole.value(), (Settings{3, "y"}));
    EXPECT_EQ(whole.writes, 1);
    whole.replace(Settings{4, "z"});
    EXPECT_EQ(name.get(), "z");
    EXPECT_EQ(heard, 2) << "changes of any field are heard";
}

// Error, warning and success colours are held to a contrast of at least 4.5 against the window,
// while the primary and secondary colours must be the palette's own.
TEST(ViewStyle, ColoursStayReadableOnLightAndDarkWindows) {
    for (const QPalette& palette : {testing::lightPalette(), testing::darkPalette()}) {
        const QColor window = palette.color(QPalette::Window);
        for (const TextColor color : {TextColor::error, TextColor::warning, TextColor::success}) {
            EXPECT_GE(testing::contrast(ViewStyle::color(color, palette), window), 4.5)
                << static_cast<int>(color) << " on " << window.name().toStdString();
        }
        EXPECT_EQ(ViewStyle::color(TextColor::secondary, palette), palette.color(QPalette::PlaceholderText))
            << "the application's palette is made readable: its placeholder is the secondary colour";
        EXPECT_EQ(ViewStyle::color(TextColor::primary, palette), palette.color(QPalette::WindowText));
    }
    EXPECT_FALSE(ViewStyle::isDark(testing::lightPalette()));
    EXPECT_TRUE(ViewStyle::isDark(testing::darkPalette()));
}

TEST(StyledLabel, KeepsItsColourWhenThePaletteTurnsDark) {
    const QPalette original = QApplication::palette();
    // Starts from a known light palette, whatever the desktop running the test uses.
    QApplication::setPalette(testing::lightPalette());
    StyledLabel error(TextStyle::caption, TextColor::error);
    StyledLabel secondary(TextStyle::callout, TextColor::secondary);
    // Markup in the text also checks that a label shows it as plain characters.
    error.setText("<b>not markup</b>");
    EXPECT_EQ(error.palette().color(QPalette::WindowText), ViewStyle::color(TextColor::error, testing::lightPalette()));
    EXPECT_EQ(error.textFormat(), Qt::PlainText);
    EXPECT_LT(error.font().pointSizeF(), QApplication::font().pointSizeF());

    QApplication::setPalette(testing::darkPalette());
    runPosted();  // the application hands a new palette to its widgets through posted events
    EXPECT_EQ(error.palette().color(QPalette::WindowText), ViewStyle::color(TextColor::error, testing::darkPalette()));
    EXPECT_EQ(secondary.palette().color(QPalette::WindowText),
              testing::darkPalette().color(QPalette::PlaceholderText));
    // A label that had stored a whole palette would still have the light window colour here.
    EXPECT_EQ(error.palette().color(QPalette::Window), testing::darkPalette().color(QPalette::Window))
        << "only the text colour is its own";
    // The palette belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setPalette(original);
}

// A screen reader meets a link named by its text, and its press action follows it.
TEST(LinkButton, PressedByKeyboardAndNamedByItsText) {
    // Return, Enter and Space give three clicks, and the accessible press action makes the fourth.
    LinkButton link("Forgot password?");
    QSignalSpy clicks(&link, &LinkButton::clicked);
    QTest::keyClick(&link, Qt::Key_Return);
    QTest::keyClick(&link, Qt::Key_Enter);
    QTest::keyClick(&link, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 3);
    // Qt keeps and owns this interface, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&link);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Link);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Forgot password?");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // value(0) gives an empty string for an empty list, so a link without actions fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(accessible->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks.count(), 4);
    link.setText("Use a recovery code");
    // The interface obtained before the change must report the new text, so the name may not be a
    // copy taken when it was made.
    EXPECT_EQ(accessible->text(QAccessible::Name), "Use a recovery code");
    EXPECT_TRUE(link.focusPolicy() & Qt::TabFocus);
}

// The colour of the most opaque pixel of an icon drawn at that size.
QColor inkOf(const QIcon& icon, int size, qreal scale = 1) {
    // Half-covered edge pixels have a low alpha and can lose colour precision, so the most opaque
    // pixel is the best witness of the colour painted. At size 16 and scale 2 a 32x32 image is
    // searched.
    const QImage image = icon.pixmap(QSize(size, size), scale).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // An invalid QColor reports an alpha of 255, so without the validity test no pixel
            // would ever replace it. Among equally opaque pixels the first one stays.
            if (pixel.alpha() > ink.alpha() || !ink.isValid()) ink = pixel;
        }
    }
    return ink;
}

TEST(Icons, OurDrawingsPaintInTheColourAskedAtAnyScale) {
    const std::vector<Symbol> all{Symbol::uploading, Symbol::uploadAttention, Symbol::uploadDone,
                                  Symbol::uploadingFile, Symbol::success, Symbol::trash, Symbol::warning,
                                  Symbol::account, Symbol::conversion, Symbol::help, Symbol::download,
                                  Symbol::photo, Symbol::video, Symbol::drive, Symbol::home, Symbol::reload};
    for (const Symbol symbol : all) {
        const QIcon orange = Icons::drawing(symbol, QColor(0xb5, 0x40, 0x00));
        // Stops at a null icon, since the pixel checks below would say nothing about it.
        ASSERT_FALSE(orange.isNull()) << Icons::themeName(symbol).toStdString();
        const QColor ink = inkOf(orange, 32);
        EXPECT_EQ(ink.alpha(), 255) << Icons::themeName(symbol).toStdString();
        EXPECT_EQ(ink.rgb(), QColor(0xb5, 0x40, 0x00).rgb()) << Icons::themeName(symbol).toStdString();
        const QPixmap sharp = orange.pixmap(QSize(16, 16), 2.0);
        EXPECT_EQ(sharp.size(), QSize(32, 32)) << "drawn at the device's pixels, not scaled up";
        EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    }
}

// Pixels of an icon drawn at that size that are wholly covered.
int coveredPixels(const QIcon& icon, int size) {
    // Tells a solid square from a drawing: a filled icon at size 16 covers 16 * 16 = 256 pixels,
    // while one with gaps or soft edges covers fewer.
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) covered += image.pixelColor(x, y).alpha() == 255 ? 1 : 0;
    }
    return covered;
}

// An icon theme in a temporary folder whose icons are green squares.
struct ProbeTheme {
    // Writes the index and the icons first, then points Qt's application-wide icon lookup at them.
    // A test keeps the object alive for as long as it asks for icons.
    explicit ProbeTheme(const std::vector<QString>& names) {
        const QString root = QString::fromStdString((dir / "icons").string());
        QDir().mkpath(root + "/probe/scalable/actions");
        testing::writeFile(dir / "icons/probe/index.theme",
                           "[Icon Theme]\nName=probe\nInherits=hicolor\nDirectories=scalable/actions\n\n"
                           "[scalable/actions]\nSize=16\nType=Scalable\nMinSize=8\nMaxSize=512\n");
        for (const QString& name : names) {
            // The square fills the whole drawing, so full coverage identifies the theme's icon.
            // Its green is none of the colours the tests ask for, so a recoloured icon can be told
            // from an untouched one.
            testing::writeFile(dir / ("icons/probe/scalable/actions/" + name.toStdString() + ".svg"),
                               "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                               "<rect width='16' height='16' fill='#00ff00'/></svg>");
        }
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName("probe");
    }
    ~ProbeTheme() {
        // The destructor's body runs before the members are destroyed, so Qt stops looking in the
        // temporary folder before that goes.
        QIcon::setThemeName(previousTheme);
        QIcon::setThemeSearchPaths(previousPaths);
    }

    testing::TempDir dir;
    // These initialisers run before the constructor's body, so they hold the settings from before
    // the probe theme.
    const QStringList previousPaths = QIcon::themeSearchPaths();
    const QString previousTheme = QIcon::themeName();
};

// The symbols whose theme icons are tested; the drawings for uploading, uploadAttention and
// uploadDone are left out.
const std::vector<Symbol> windowSymbols{Symbol::uploadingFile, Symbol::success, Symbol::trash, Symbol::warning,
                                        Symbol::account,       Symbol::conversion, Symbol::help, Symbol::download,
                                        Symbol::photo,         Symbol::video,   Symbol::drive, Symbol::home,
                                        Symbol::reload};

// Full coverage shows that the theme's square was used, and the ink shows that its green was
// replaced by the text colour of the palette given.
TEST(Icons, TheThemesSymbolicIconsInTheTextColour) {
    std::vector<QString> names;
    for (const Symbol symbol : windowSymbols) names.push_back(Icons::symbolicName(symbol));
    ProbeTheme theme(names);
    const QPalette light = testing::lightPalette();
    const QPalette dark = testing::darkPalette();
    for (const Symbol symbol : windowSymbols) {
        const std::string name = Icons::themeName(symbol).toStdString();
        EXPECT_EQ(coveredPixels(Icons::icon(symbol, light), 16), 16 * 16) << name << ": the theme's drawing";
        EXPECT_EQ(inkOf(Icons::icon(symbol, light), 16).rgb(), light.color(QPalette::WindowText).rgb()) << name;
        EXPECT_EQ(inkOf(Icons::icon(symbol, dark), 16).rgb(), dark.color(QPalette::WindowText).rgb()) << name;
        EXPECT_EQ(inkOf(Icons::symbolIn(symbol, QColor(0xb5, 0x40, 0x00)), 16, 2).rgb(), QColor(0xb5, 0x40, 0x00).rgb())
            << name;
    }
}

// One missing symbol decides for all: the theme has symbolic icons for trash and account, yet they
// too must come from our drawings because help is lacking. The full-colour trash must not be taken
// either.
TEST(Icons, OneFamilyOurDrawingsWhereTheThemeLacksASymbol) {
    // A theme with the full-colour trash and every symbolic icon but the help one.
    std::vector<QString> names{"user-trash"};
    for (const Symbol symbol : windowSymbols) {
        if (symbol != Symbol::help) names.push_back(Icons::symbolicName(symbol));
    }
    ProbeTheme theme(names);
    const QPalette palette = testing::lightPalette();
    for (const Symbol symbol : {Symbol::trash, Symbol::account, Symbol::help}) {
        const QIcon icon = Icons::icon(symbol, palette);
        // Fewer than 256 covered pixels means that this is not the theme's solid square.
        EXPECT_LT(coveredPixels(icon, 16), 16 * 16) << Icons::themeName(symbol).toStdString() << ": ours";
        EXPECT_EQ(inkOf(icon, 16).rgb(), palette.color(QPalette::WindowText).rgb());
    }
}

}  // namespace
}  // namespace kestrum

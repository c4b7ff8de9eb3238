/*
 * Drives a sign-in form by keys, clicks and changes to its model, and checks what its fields,
 * links and error line show and which requests and pages result. Service, main thread and
 * workspace are fakes, so a submission ends in a reply chosen beforehand. The order is to set the
 * reply, submit, then call `settle()`: only then has the outcome reached the model, and through it
 * the widgets. Widgets are looked up afresh by title or text, since these change with the pane and
 * the kind of code.
 */
#include "ui/sign_in_form.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "sign_in_fixture.h"
#include "ui/link_button.h"
#include "support/views/view_helpers.h"

namespace kestrum {
namespace {

using testing::FakeHttpClient;
using testing::named;
using testing::RecordedRequest;
using testing::SignInFixture;
using testing::tabOrder;

// The fixture is a base class, so the model and workspace exist before the form that refers to
// them and are destroyed after it.
struct Form : SignInFixture {
    SignInForm form{model, workspace, false};

    // `isVisible()` is true only for a widget whose window is shown; without this, `shows()` would
    // be false for every field.
    Form() { form.show(); }

    QLineEdit* field(const QString& title) { return named<QLineEdit>(form, title); }
    LinkButton* link(const QString& text) { return named<LinkButton>(form, text); }
    // Found by its accessible description, since its text is whatever the last error said. A
    // hidden line is returned too, so the tests check its visibility separately.
    QLabel* errorLine() {
        for (auto* label : form.findChildren<QLabel*>()) {
            if (label->accessibleDescription() == "Sign-in error") return label;
        }
        return nullptr;
    }
    // False for a field that is hidden as well as for one that is not there, so a test need not
    // know which way a pane takes its fields away.
    bool shows(const QString& title) {
        auto* widget = field(title);
        return widget && widget->isVisible();
    }
};

TEST(SignInForm, ANewModelShowsEmptyEmailAndPasswordWithoutError) {
    Form f;
    ASSERT_TRUE(f.shows("Email"));
    ASSERT_TRUE(f.shows("Password"));
    EXPECT_TRUE(f.field("Email")->text().isEmpty());
    EXPECT_TRUE(f.field("Password")->text().isEmpty());
    EXPECT_EQ(f.field("Password")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(f.shows("API key"));
    EXPECT_FALSE(f.shows("Authentication code"));
    EXPECT_FALSE(f.errorLine()->isVisible());
    // The whole list is compared, so a stop that is added, lost or moved fails as well.
    EXPECT_EQ(tabOrder(f.form), (std::vector<QString>{"Email", "Password", "Forgot password?", "Create an account",
                                                      "Use an API key instead"}));
}

TEST(SignInForm, TypingGoesIntoTheModelAndTheModelIntoTheFields) {
    Form f;
    QTest::keyClicks(f.field("Email"), " ada@example.org");
    QTest::keyClicks(f.field("Password"), "pa ss");
    // The leading space shows that the form passes on what was typed without trimming it.
    EXPECT_EQ(f.model.email(), " ada@example.org");
    EXPECT_EQ(f.model.password(), "pa ss");
    EXPECT_TRUE(f.model.canSubmit());

    // A change made by the model (a successful sign-in clears the password) shows at once.
    f.answer = [](const RecordedRequest& r) {
        // One function answers by path: a request for the space usage gets a number, any other
        // gets the token, so the whole sign-in can succeed.
        if (r.path().ends_with("/user/space-usage")) return FakeHttpClient::reply(200, {{"used", 1}});
        return FakeHttpClient::reply(200, {{"access_token", "1|token"}, {"user", {{"email", "ada@example.org"}}}});
    };
    f.model.submit();
    f.settle();
    EXPECT_TRUE(f.field("Password")->text().isEmpty());
    // Only the password is cleared; the address stays just as typed, with its space.
    EXPECT_EQ(f.field("Email")->text(), " ada@example.org");
}

TEST(SignInForm, ReturnSubmitsFromThePasswordFieldOnly) {
    Form f;
    QTest::keyClicks(f.field("Email"), "ada@example.org");
    QTest::keyClick(f.field("Email"), Qt::Key_Return);
    EXPECT_FALSE(f.model.busy()) << "Return in the e-mail field does nothing";

    QTest::keyClick(f.field("Password"), Qt::Key_Return);
    EXPECT_FALSE(f.model.busy()) << "nothing to send without a password";

    QTest::keyClicks(f.field("Password"), "secret");
    // Enter on the number pad is a key of its own in Qt, so it is tried here beside Return.
    QTest::keyClick(f.field("Password"), Qt::Key_Enter);
    // Read before `settle()`: the outcome waits in the manual executor, so the model is still busy
    // however fast the worker was.
    EXPECT_TRUE(f.model.busy());
    f.settle();
    ASSERT_EQ(f.http->requestsTo("auth/login").size(), 1u);
    // Counts requests to any path, so the two earlier presses of Return sent nothing. The
    // fixture's default reply asks for a second factor, and no further request follows it.
    EXPECT_EQ(f.http->requests().size(), 1u);
}

// A `QDialog` clicks its default button when a Return reaches it unhandled. The form therefore has
// to keep the key to itself, also in the e-mail field, where it submits nothing.
TEST(SignInForm, ReturnNeverAlsoPressesTheDialogsDefaultButton) {
    // Declared before the dialog, so the model outlives the form that the dialog owns.
    SignInFixture f;
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new SignInForm(f.model, f.workspace, true, &dialog);
    auto* signIn = new QPushButton("Sign In", &dialog);
    signIn->setDefault(true);
    layout->addWidget(form);
    layout->addWidget(signIn);
    dialog.show();
    QSignalSpy pressed(signIn, &QPushButton::clicked);

    QTest::keyClicks(named<QLineEdit>(*form, "Email"), "ada@example.org");
    QTest::keyClick(named<QLineEdit>(*form, "Email"), Qt::Key_Return);
    QTest::keyClicks(named<QLineEdit>(*form, "Password"), "secret");
    QTest::keyClick(named<QLineEdit>(*form, "Password"), Qt::Key_Return);
    // Covers both presses, the one in the e-mail field and the one that submitted.
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    f.settle();
    EXPECT_EQ(f.http->requestsTo("auth/login").size(), 1u) << "submitted once, by the form";
}

TEST(SignInForm, LinksOpenTheServicesPagesBelowTheServerAddress) {
    Form f;
    f.link("Forgot password?")->click();
    f.link("Create an account")->click();
    f.link("Use an API key instead")->click();
    EXPECT_EQ(f.model.mode(), SignInModel::Mode::apiKey);
    f.link("Open the API keys page")->click();
    EXPECT_EQ(f.workspace.opened, (std::vector<std::string>{"https://drive.example.org/forgot-password",
                                                           "https://drive.example.org/register",
                                                           "https://drive.example.org/account-settings/api-keys"}));

    // Without a valid address nothing opens, and nothing is said.
    f.model.setServer([] { return std::optional<std::string>(); });
    f.link("Open the API keys page")->click();
    // Still the three pages from above; the last click added none.
    EXPECT_EQ(f.workspace.opened.size(), 3u);
    EXPECT_FALSE(f.model.error().has_value());
    EXPECT_TRUE(f.form.findChildren<QMessageBox*>().isEmpty());
}

TEST(SignInForm, APageThatCannotOpenIsReported) {
    Form f;
    // A plain http address of another computer is refused by the workspace layer itself.
    f.model.setServer([] { return std::optional<std::string>("http://drive.example.org"); });
    f.link("Forgot password?")->click();
    // The refusal comes before the fake workspace records anything, so its list stays empty.
    EXPECT_TRUE(f.workspace.opened.empty());
    auto boxes = f.form.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "Only secure web pages (https) can be opened.");
    boxes[0]->close();
    // A closed box is deleted through a posted event, and no event loop runs here to deliver it.
    // Without this line the first box would still be a child of the form, and the count below
    // would be 2.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // An https address again, so that the request gets past the refusal above and meets the
    // workspace's own failure.
    f.model.setServer([] { return std::optional<std::string>(SignInFixture::server); });
    f.workspace.failure = WorkspaceError(WorkspaceErrorCode::cannotOpen, "Couldn't open the web browser: No such file or directory.");
    f.link("Create an account")->click();
    boxes = f.form.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1) << "the first box went away when closed";
    EXPECT_EQ(boxes[0]->text(), "Couldn't open the web browser: No such file or directory.");
    EXPECT_FALSE(f.model.error().has_value());
}

TEST(SignInForm, TheCodeStepAndItsKindOfCode) {
    Form f;
    f.reachCodeStep();
    ASSERT_TRUE(f.shows("Authentication code"));
    EXPECT_FALSE(f.shows("Email"));
    EXPECT_FALSE(f.errorLine()->isVisible());
    EXPECT_EQ(tabOrder(f.form), (std::vector<QString>{"Authentication code", "Use a recovery code", "Back"}));

    // A wrong code: the service's message, and the code stays.
    QTest::keyClicks(f.field("Authentication code"), "123 456");
    // Replaces the reply that `reachCodeStep()` left in place, which would ask for a second factor
    // again.
    f.failNextWith(422, "The provided two factor authentication code was invalid.");
    QTest::keyClick(f.field("Authentication code"), Qt::Key_Return);
    f.settle();
    EXPECT_TRUE(f.shows("Authentication code"));
    EXPECT_EQ(f.field("Authentication code")->text(), "123 456");
    ASSERT_TRUE(f.errorLine()->isVisible());
    EXPECT_EQ(f.errorLine()->text(), "The provided two factor authentication code was invalid.");

    // The other kind of code: prompt, title and link change together; the code empties, the error stays.
    f.link("Use a recovery code")->click();
    EXPECT_TRUE(f.model.useRecoveryCode());
    ASSERT_TRUE(f.shows("Recovery code"));
    EXPECT_TRUE(f.field("Recovery code")->text().isEmpty());
    EXPECT_TRUE(f.model.code().empty());
    EXPECT_NE(f.link("Use an authentication code"), nullptr);
    bool promptShown = false;
    for (auto* label : f.form.findChildren<QLabel*>()) {
        // Visibility counts as well as the text, since a hidden label may hold the same words.
        promptShown |= label->isVisible() && label->text() == "Enter one of your two-factor recovery codes.";
    }
    EXPECT_TRUE(promptShown);
    EXPECT_TRUE(f.errorLine()->isVisible());

    QTest::keyClicks(f.field("Recovery code"), "abcd-efgh");
    // The API key pane wins while a code step is pending; coming back finds the code as typed.
    f.model.toggleMode();
    EXPECT_TRUE(f.shows("API key"));
    EXPECT_FALSE(f.shows("Recovery code"));
    f.model.toggleMode();
    ASSERT_TRUE(f.shows("Recovery code"));
    EXPECT_EQ(f.field("Recovery code")->text(), "abcd-efgh");

    f.link("Back")->click();
    EXPECT_TRUE(f.shows("Email"));
    // Going back gives up the pending code step altogether, unlike the toggle above, which kept it
    // and its code.
    EXPECT_FALSE(f.model.needsTwoFactor());
    EXPECT_TRUE(f.model.code().empty());
}

TEST(SignInForm, TheFocusFollowsThePaneThatReplacesIt) {
    Form f;
    f.form.activateWindow();
    // `QApplication::focusWidget()` is null while no window of the application is active, so the
    // test stops here if the window does not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.form));
    // `click()` called from code does not move the focus as a mouse may, so it is first put on the
    // link that is about to disappear.
    f.link("Use an API key instead")->setFocus();
    f.link("Use an API key instead")->click();
    EXPECT_EQ(QApplication::focusWidget(), f.field("API key"));
    f.link("Sign in with email instead")->setFocus();
    f.link("Sign in with email instead")->click();
    // This time the model replaces the pane, with no click in the form; the focus has to follow
    // all the same.
    f.field("Password")->setFocus();
    f.reachCodeStep();
    EXPECT_EQ(QApplication::focusWidget(), f.field("Authentication code"));
}

TEST(SignInForm, ALongErrorWrapsBelowTheForm) {
    Form f;
    f.form.resize(300, f.form.sizeHint().height());
    f.model.setEmail("ada@example.org");
    f.model.setPassword("secret");
    f.failNextWith(422, "Your account is locked " + std::string("after too many attempts; ") + "wait an hour and try "
                        "again, or reset the password from the link in the message we sent to your address.");
    f.model.submit();
    f.settle();
    QApplication::processEvents();
    QLabel* error = f.errorLine();
    ASSERT_TRUE(error->isVisible());
    EXPECT_TRUE(error->wordWrap());
    EXPECT_EQ(error->textFormat(), Qt::PlainText) << "the service's text is never read as markup";
    const int oneLine = error->fontMetrics().height();
    // The error has made the form need more height than it was given at the start. It gets what it
    // asks for at 300 px, so that a cut line would be the label's doing and not the window's.
    f.form.resize(300, f.form.heightForWidth(300));
    QApplication::processEvents();
    // With a line of 17 px the label has to be taller than 34, which means at least three lines.
    EXPECT_GT(error->height(), 2 * oneLine) << "several lines, not one cut line";
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    EXPECT_GT(error->geometry().top(), f.link("Forgot password?")->geometry().bottom());
}

TEST(SignInForm, CompactChangesOnlyTheSpaceBetweenRows) {
    SignInFixture f;
    for (const bool compact : {false, true}) {
        SignInForm form(f.model, f.workspace, compact);
        form.show();
        QApplication::processEvents();
        auto* email = named<QLineEdit>(form, "Email");
        auto* password = named<QLineEdit>(form, "Password");
        // `QRect::bottom()` is the last row inside the rectangle, hence the extra 1: a field at 0
        // that is 30 high has its bottom at 29, and the next one at 40 leaves 40 - 29 - 1 = 10
        // free.
        EXPECT_EQ(password->geometry().top() - email->geometry().bottom() - 1, compact ? 8 : 10);
        auto* forgot = named<LinkButton>(form, "Forgot password?");
        auto* create = named<LinkButton>(form, "Create an account");
        // The gap between the links is the same 14 in both forms; `right()` is inclusive just as
        // `bottom()` is.
        EXPECT_EQ(create->geometry().left() - forgot->geometry().right() - 1, 14);
        EXPECT_EQ(forgot->geometry().center().y(), create->geometry().center().y());
    }
}

TEST(SignInForm, AViewGoneStopsHearingItsModel) {
    SignInFixture f;
    {
        SignInForm form(f.model, f.workspace, false);
    }
    // The model outlives the view: its changes must not reach the destroyed widgets.
    f.model.setEmail("ada@example.org");
    f.model.toggleMode();
    // There is no value to compare: the test passes if both changes run through without touching
    // the destroyed form.
    SUCCEED();
}

}  // namespace
}  // namespace kestrum

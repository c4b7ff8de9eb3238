/*
 * Builds three sign-in panes once, shows one of them at a time and keeps an error line below them.
 * Typing goes from a field to the model; the model's binding calls redraw(), which brings pane,
 * texts and error back from the model. Return passes through the event filter, which submits from
 * every field but the e-mail one. The model and the workspace are held by reference, so both must
 * outlive the form.
 */
#include "ui/sign_in_form.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

#include "core/server_address.h"
#include "platform/desktop/workspace.h"
#include "ui/desktop_open.h"
#include "ui/link_button.h"
#include "ui/sign_in_form_content.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A pane is no box of its own: its rows take the form's spacing.
QVBoxLayout* paneLayout(QWidget* pane, int spacing) {
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Links side by side, centred vertically, then a flexible space, then the last one.
QHBoxLayout* linkRow(std::initializer_list<LinkButton*> leading, LinkButton* trailing) {
    // Made without a parent: the pane's addLayout() takes it over.
    auto* row = new QHBoxLayout;
    row->setSpacing(signInLinkSpacing);
    for (auto* link : leading) row->addWidget(link, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

// The type is checked first because the cast below holds only for key events. Both the main Return
// key and the keypad's Enter count.
bool isReturn(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Shows the model's text unless the field already does (typing keeps its cursor).
void showText(QLineEdit* field, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    // Setting an equal text would still clear the selection and the undo history, so after a
    // keystroke that the model already holds nothing is set.
    if (field->text() != wanted) field->setText(wanted);
}

}  // namespace

SignInForm::SignInForm(SignInModel& model, Workspace& workspace, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), workspace_(workspace) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // Set before the panes are made: each pane builder reads it back through layout()->spacing(),
    // so a pane's rows stand as far apart as the form's, 8 when compact and 10 otherwise.
    stack->setSpacing(signInFormSpacing(compact));
    stack->setAlignment(Qt::AlignTop);

    // Made in the order of their rows, which is also the order of Tab.
    passwordPane_ = makePasswordPane();
    codePane_ = makeCodePane();
    apiKeyPane_ = makeApiKeyPane();
    for (QWidget* pane : {passwordPane_, codePane_, apiKeyPane_}) stack->addWidget(pane);

    error_ = new StyledLabel(TextStyle::caption, TextColor::error, this);
    error_->setWordWrap(true);
    // Selectable text also lets a click give the label the focus, which is why redraw() treats
    // focus in the error line as staying.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label's text is its accessible name unless one is set: the error is read as it stands.
    error_->setAccessibleDescription(QStringLiteral("Sign-in error"));
    stack->addWidget(error_);

    // Bound only now, when every widget that redraw() uses without a null check exists. The direct
    // call after it draws the state the model already has.
    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    redraw();
}

// The field has no parent until the pane's layout adds it. The title is also set as the accessible
// name because the placeholder disappears once there is text.
QLineEdit* SignInForm::makeField(const QString& title, bool secret) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(title);
    field->setAccessibleName(title);
    field->setClearButtonEnabled(false);
    if (secret) {
        field->setEchoMode(QLineEdit::Password);
        // Echo mode only masks the display; the hints ask input methods not to store the text,
        // predict it or capitalise it.
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
    }
    return field;
}

// Installs the same filter that email_ gets; eventFilter() tells the two cases apart by the
// watched object.
void SignInForm::submitOnReturn(QLineEdit* field) {
    // Handled here and not passed on, so that a dialog's default button does not
    // press as well.
    field->installEventFilter(this);
}

QWidget* SignInForm::makePasswordPane() {
    auto* pane = new QWidget(this);
    auto* rows = paneLayout(pane, layout()->spacing());

    email_ = makeField(QStringLiteral("Email"), false);
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Return in the e-mail field does nothing, not even a dialog's default button.
    email_->installEventFilter(this);
    // textEdited reports the user's edits only, not setText(), so the texts that redraw() puts
    // into the fields are not written back to the model.
    connect(email_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setEmail(text.toStdString()); });
    rows->addWidget(email_);

    password_ = makeField(QStringLiteral("Password"), true);
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setPassword(text.toStdString()); });
    submitOnReturn(password_);
    rows->addWidget(password_);

    auto* forgot = new LinkButton(QStringLiteral("Forgot password?"), pane);
    auto* create = new LinkButton(QStringLiteral("Create an account"), pane);
    auto* useKey = new LinkButton(QStringLiteral("Use an API key instead"), pane);
    connect(forgot, &LinkButton::clicked, this, [this] { openPage("forgot-password"); });
    connect(create, &LinkButton::clicked, this, [this] { openPage("register"); });
    connect(useKey, &LinkButton::clicked, this, [this] { model_.toggleMode(); });
    rows->addLayout(linkRow({forgot, create}, useKey));
    return pane;
}

QWidget* SignInForm::makeCodePane() {
    auto* pane = new QWidget(this);
    auto* rows = paneLayout(pane, layout()->spacing());

    codePrompt_ = new StyledLabel(TextStyle::callout, TextColor::secondary, pane);
    codePrompt_->setWordWrap(true);
    rows->addWidget(codePrompt_);

    // Left without a title, as is the link below: redraw() fills in both from codeStepTexts(),
    // since they change with the kind of code.
    code_ = makeField(QString(), false);
    // Shown as typed, unlike the password and the API key, but still marked as sensitive for input
    // methods.
    code_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setCode(text.toStdString()); });
    submitOnReturn(code_);
    rows->addWidget(code_);

    switchCode_ = new LinkButton(QString(), pane);
    auto* back = new LinkButton(QStringLiteral("Back"), pane);
    connect(switchCode_, &LinkButton::clicked, this, [this] {
        // The other kind of code: what was typed for the first kind is of no use.
        model_.setUseRecoveryCode(!model_.useRecoveryCode());
        model_.setCode({});
    });
    connect(back, &LinkButton::clicked, this, [this] { model_.leaveCodeStep(); });
    rows->addLayout(linkRow({switchCode_}, back));
    return pane;
}

QWidget* SignInForm::makeApiKeyPane() {
    auto* pane = new QWidget(this);
    auto* rows = paneLayout(pane, layout()->spacing());

    auto* hint = new StyledLabel(TextStyle::caption, TextColor::secondary, pane);
    hint->setWordWrap(true);
    hint->setText(QStringLiteral("Create a key in Kestrum under Account settings \u2192 API keys. Useful if you sign in "
                                 "with Google or another service."));
    rows->addWidget(hint);

    apiKey_ = makeField(QStringLiteral("API key"), true);
    connect(apiKey_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setApiKey(text.toStdString()); });
    submitOnReturn(apiKey_);
    rows->addWidget(apiKey_);

    auto* openKeys = new LinkButton(QStringLiteral("Open the API keys page"), pane);
    auto* useEmail = new LinkButton(QStringLiteral("Sign in with email instead"), pane);
    connect(openKeys, &LinkButton::clicked, this, [this] { openPage("account-settings/api-keys"); });
    // If the model still needs a second factor after the switch, signInPane() picks the code pane
    // here, not the password pane.
    connect(useEmail, &LinkButton::clicked, this, [this] { model_.toggleMode(); });
    rows->addLayout(linkRow({openKeys}, useEmail));
    return pane;
}

// Sees the events of the four text fields. Returning true ends the key press here, so neither the
// field nor a parent widget receives it; all other events take the usual way.
bool SignInForm::eventFilter(QObject* watched, QEvent* event) {
    if (isReturn(event)) {
        if (watched != email_) model_.submit();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SignInForm::openPage(std::string_view path) {
    const auto server = model_.server();
    if (!server) return;
    // The callback captures server and path by reference, so it may be used only while this call
    // is running.
    openOrExplain(this, [&] { workspace_.openURL(servicePageURL(*server, path)); });
}

void SignInForm::redraw() {
    const SignInPane pane = signInPane(model_.mode(), model_.needsTwoFactor());
    QWidget* shown = pane == SignInPane::apiKey ? apiKeyPane_ : pane == SignInPane::code ? codePane_ : passwordPane_;
    // Focus in a pane that goes away moves to the first field of the new one.
    const bool focusLeaves = QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget()) &&
                             !shown->isAncestorOf(QApplication::focusWidget()) &&
                             !error_->isAncestorOf(QApplication::focusWidget());
    // The focus was examined before this line because hiding a focused widget makes Qt move the
    // focus by itself. The new field gets it afterwards, once its pane is visible. For example,
    // switching to the API key with the cursor in password_ leaves the shown pane without the
    // focus, so apiKey_ receives it; focus outside the form is not touched.
    for (QWidget* each : {passwordPane_, codePane_, apiKeyPane_}) each->setVisible(each == shown);
    if (focusLeaves) {
        (pane == SignInPane::apiKey ? apiKey_ : pane == SignInPane::code ? code_ : email_)->setFocus();
    }

    // Fields in hidden panes are refreshed too, so a pane is up to date when it appears.
    showText(email_, model_.email());
    showText(password_, model_.password());
    showText(apiKey_, model_.apiKey());
    showText(code_, model_.code());

    const CodeStepTexts texts = codeStepTexts(model_.useRecoveryCode());
    codePrompt_->setText(qt(texts.prompt));
    code_->setPlaceholderText(qt(texts.fieldTitle));
    code_->setAccessibleName(qt(texts.fieldTitle));
    switchCode_->setText(qt(texts.switchLink));
    // The new text may need another width, so the link row is told to measure again.
    switchCode_->updateGeometry();

    const auto& error = model_.error();
    // A hidden label takes no room in the layout, so without an error the form ends at the pane.
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
}

}  // namespace kestrum

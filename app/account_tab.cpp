/*
 * Builds the tab once, as a fixed header above three groups, and from then on only changes what
 * those widgets show. A change in either model leads to redraw(), which picks the one group to
 * show and copies the models' values into the widgets. Input goes the other way: the server field,
 * Sign Out and the submit button call into the models, and the outcome comes back through the next
 * redraw().
 */
#include "app/account_tab.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/circle_label.h"
#include "core/settings_store.h"
#include "ui/busy_indicator.h"
#include "ui/group_box.h"
#include "ui/sign_in_form.h"
#include "ui/styled_label.h"
#include "ui/symbol_view.h"

namespace kestrum {

AccountTab::AccountTab(AccountModel& model, Workspace& workspace, QWidget* parent) : QWidget(parent), model_(model) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(18);
    stack->addWidget(makeHeader());
    // makeSignedIn() and makeSignedOut() also fill the member pointers that redraw() dereferences,
    // so both must have run before the bindings and the first redraw() below.
    reading_ = makeReading();
    signedIn_ = makeSignedIn();
    signedOut_ = makeSignedOut(workspace);
    stack->addWidget(reading_);
    stack->addWidget(signedIn_);
    stack->addWidget(signedOut_);
    stack->addStretch(1);

    accountBinding_ = ModelBinding(model_, this, [this] { redraw(); });
    signInBinding_ = ModelBinding(model_.signIn(), this, [this] { redraw(); });
    redraw();
}

QWidget* AccountTab::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new SymbolView(applicationIcon(), 56, header), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new StyledLabel(TextStyle::title, TextColor::primary, QStringLiteral("Application name"), header);
    title->setText(QStringLiteral("Kestrum Uploader"));
    texts->addWidget(title);
    auto* about = new StyledLabel(TextStyle::body, TextColor::secondary, QStringLiteral("About"), header);
    about->setWordWrap(true);
    about->setText(QStringLiteral("Send photos and videos from your Pictures folder (or any file from your file "
                                  "manager) to your Kestrum drive."));
    texts->addWidget(about);
    row->addLayout(texts, 1);
    return header;
}

// Shown until the first read of the sign-in is back. The model never turns stateKnown() back to
// false, so a later reload does not bring this group up again.
QWidget* AccountTab::makeReading() {
    auto* group = new GroupBox(QString(), this);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    group->content()->addLayout(row);
    row->addWidget(new BusyIndicator(group), 0, Qt::AlignVCenter);
    // The keyring may be asking the user to unlock it meanwhile.
    auto* text = new StyledLabel(TextStyle::body, TextColor::secondary, QStringLiteral("Reading the sign-in"), group);
    text->setText(QStringLiteral("Reading your sign-in from the keyring\u2026"));
    row->addWidget(text, 1);
    return group;
}

// Creates the labels empty; redraw() gives them their texts and hides the lines that do not apply.
// The group also serves an account whose keyring is locked, which the model reports as signed in
// with a notice.
QWidget* AccountTab::makeSignedIn() {
    auto* group = new GroupBox(QString(), this);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    group->content()->addLayout(row);

    badge_ = new CircleLabel(CircleLabel::Look::badge, 44, TextStyle::title, group);
    badge_->setAccessibleDescription(QStringLiteral("Account initial"));
    row->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    name_ = new StyledLabel(TextStyle::headline, TextColor::primary, QStringLiteral("Account name"), group);
    email_ = new StyledLabel(TextStyle::body, TextColor::secondary, QStringLiteral("Account email"), group);
    serverLine_ = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Server and storage"), group);
    usageError_ = new StyledLabel(TextStyle::caption, TextColor::error, QStringLiteral("Storage error"), group);
    usageError_->setWordWrap(true);
    keyringNotice_ = new StyledLabel(TextStyle::caption, TextColor::warning, QStringLiteral("Keyring notice"), group);
    keyringNotice_->setWordWrap(true);
    for (auto* line : {name_, email_, serverLine_, usageError_, keyringNotice_}) lines->addWidget(line);
    row->addLayout(lines, 1);

    usageBusy_ = new BusyIndicator(group);
    row->addWidget(usageBusy_, 0, Qt::AlignVCenter);
    auto* signOut = new QPushButton(QStringLiteral("Sign Out"), group);
    // It stays enabled while busy: a sign-out may start while usage is being read.
    connect(signOut, &QPushButton::clicked, this, [this] { model_.signOut(); });
    row->addWidget(signOut, 0, Qt::AlignVCenter);
    return group;
}

QWidget* AccountTab::makeSignedOut(Workspace& workspace) {
    auto* group = new GroupBox(QString(), this);
    auto* stack = group->content();
    stack->setSpacing(12);

    auto* heading = new StyledLabel(TextStyle::headline, TextColor::primary, QStringLiteral("Sign-in title"), group);
    heading->setText(QStringLiteral("Sign in to your Kestrum account"));
    stack->addWidget(heading);
    stack->addWidget(new SignInForm(model_.signIn(), workspace, false, group));

    auto* divider = new QFrame(group);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    auto* row = new QHBoxLayout;
    auto* serverTitle = new StyledLabel(TextStyle::caption, TextColor::secondary, QStringLiteral("Server title"), group);
    serverTitle->setText(QStringLiteral("Server"));
    row->addWidget(serverTitle);
    server_ = new QLineEdit(group);
    server_->setAccessibleName(QStringLiteral("Server"));
    server_->setPlaceholderText(QString::fromStdString(defaultServerURL()));
    server_->setFont(ViewStyle::font(TextStyle::caption, server_->font()));
    server_->setMaximumWidth(220);
    server_->setMinimumWidth(220);
    server_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // textEdited fires for the user's edits but not for setText(), so an address that redraw()
    // writes into the field is not taken for one the user typed.
    connect(server_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setServer(text.toStdString()); });
    // Return in the field signs in, as the window's default button would.
    connect(server_, &QLineEdit::returnPressed, this, [this] { submit(); });
    row->addWidget(server_);
    row->addStretch(1);
    signInBusy_ = new BusyIndicator(group);
    row->addWidget(signInBusy_, 0, Qt::AlignVCenter);
    submit_ = new QPushButton(group);
    submit_->setDefault(true);
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
    row->addWidget(submit_);
    stack->addLayout(row);
    return group;
}

// No address is passed on: the account model gave the sign-in model a callback that normalizes its
// current server text, which the field's textEdited handler keeps up to date.
void AccountTab::submit() {
    model_.signIn().submit();
}

// Rewrites the changing widgets from the models without tracking what changed, so it may run at
// any time and any number of times. Exactly one group shows: the reading line while the state is
// not known, whatever isSignedIn() says, and after that one of the other two by isSignedIn().
void AccountTab::redraw() {
    const bool known = model_.stateKnown();
    const bool signedIn = model_.isSignedIn();
    reading_->setVisible(!known);
    signedIn_->setVisible(known && signedIn);
    signedOut_->setVisible(known && !signedIn);

    // For the name "ana" the badge reads "A". With neither a name nor an e-mail it reads "K",
    // beside "Signed in with an API key".
    badge_->setText(QString::fromStdString(model_.initial()));
    name_->setText(QString::fromStdString(model_.displayName()));
    // With a name and an e-mail the e-mail gets its own line; an e-mail alone is the name.
    email_->setVisible(model_.name() && model_.email());
    email_->setText(QString::fromStdString(model_.email().value_or("")));
    serverLine_->setText(QString::fromStdString(model_.serverLine()));
    usageError_->setVisible(model_.usageError().has_value());
    usageError_->setText(QString::fromStdString(model_.usageError().value_or("")));
    keyringNotice_->setVisible(model_.keyringNotice().has_value());
    keyringNotice_->setText(QString::fromStdString(model_.keyringNotice().value_or("")));
    // busy() covers a running sign-out as well as usage requests, so the indicator shows for both.
    usageBusy_->setVisible(model_.busy());

    SignInModel& signIn = model_.signIn();
    const QString server = QString::fromStdString(model_.server());
    // Each keystroke comes back here through setServer() with the text already in the field.
    // Setting it again would move the cursor to the end, so typing in the middle of an address
    // would jump.
    if (server_->text() != server) server_->setText(server);
    signInBusy_->setVisible(signIn.busy());
    submit_->setText(signIn.mode() == SignInModel::Mode::apiKey ? QStringLiteral("Connect") : QStringLiteral("Sign In"));
    submit_->setEnabled(signIn.canSubmit());
}

}  // namespace kestrum

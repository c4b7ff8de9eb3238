/*
 * Lays out the sign-in texts, a notice and the form in one column. The form works on the share
 * model's sign-in model directly, so the pane itself redraws nothing but the notice when the share
 * model changes.
 */
#include "share/sign_in_pane.h"

#include <QBoxLayout>

#include "share/share_model.h"
#include "share/sheet_parts.h"
#include "ui/sign_in_form.h"
#include "ui/styled_label.h"

namespace kestrum {

namespace {

using namespace sheetParts;

constexpr int paneSpacing = 10;

}  // namespace

SignInPane::SignInPane(ShareModel& model, Workspace& workspace, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, paneSpacing);
    layout->addWidget(text(TextStyle::headline, TextColor::primary, this, false, QStringLiteral("Sign in to Kestrum")));
    layout->addWidget(
        text(TextStyle::callout, TextColor::secondary, this, true, QStringLiteral("You only need to do this once.")));
    notice_ = text(TextStyle::callout, TextColor::warning, this, true);
    notice_->setAccessibleDescription(QStringLiteral("Sign-in notice"));
    layout->addWidget(notice_);
    form_ = new SignInForm(model_.signIn(), workspace, true, this);
    layout->addWidget(form_);

    binding_ = ModelBinding(model_, this, [this] { redraw(); });
    // Must come after notice_ is made, since redraw uses it unchecked.
    redraw();
}

// Without a notice the label is hidden, and the column then leaves no gap for it.
void SignInPane::redraw() { sheetParts::showText(notice_, model_.signInNotice()); }

}  // namespace kestrum

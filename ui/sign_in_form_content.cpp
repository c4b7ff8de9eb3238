/*
 * Maps plain values to the pane, texts and spacing of the sign-in form, without touching a widget.
 */
#include "ui/sign_in_form_content.h"

namespace kestrum {

SignInPane signInPane(SignInModel::Mode mode, bool needsTwoFactor) {
    if (mode == SignInModel::Mode::apiKey) return SignInPane::apiKey;
    return needsTwoFactor ? SignInPane::code : SignInPane::password;
}

// The returned views point into string literals, so they stay valid as long as the program runs.
CodeStepTexts codeStepTexts(bool useRecoveryCode) {
    if (useRecoveryCode) {
        return {"Enter one of your two-factor recovery codes.", "Recovery code", "Use an authentication code"};
    }
    return {"Enter the 6-digit code from your authenticator app.", "Authentication code", "Use a recovery code"};
}

int signInFormSpacing(bool compact) { return compact ? 8 : 10; }

}  // namespace kestrum

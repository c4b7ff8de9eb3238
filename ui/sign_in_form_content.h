#pragma once

#include <string_view>

#include "core/sign_in_model.h"

namespace kestrum {

// What the sign-in form shows, as functions of its model: the view only draws it.
enum class SignInPane { password, code, apiKey };

// The API key pane in that mode (even while a code step is pending); else the code
// pane while the service asks for a second factor; else e-mail and password.
SignInPane signInPane(SignInModel::Mode mode, bool needsTwoFactor);

struct CodeStepTexts {
    std::string_view prompt;
    std::string_view fieldTitle;
    std::string_view switchLink;

    bool operator==(const CodeStepTexts&) const = default;
};
CodeStepTexts codeStepTexts(bool useRecoveryCode);

// Space between the form's rows.
int signInFormSpacing(bool compact);

// Space between the links of a link row, compact or not.
inline constexpr int signInLinkSpacing = 14;

}  // namespace kestrum

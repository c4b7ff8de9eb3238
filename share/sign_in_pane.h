#pragma once

#include <QWidget>

#include "ui/model_binding.h"

namespace kestrum {

class ShareModel;
class SignInForm;
class StyledLabel;
class Workspace;

// The sheet before the user has signed in: a title, why signing in is needed (once;
// or again, after the service ended the session), and the shared sign-in form. The
// button that sends it is the sheet's default button.
class SignInPane : public QWidget {
    Q_OBJECT
public:
    SignInPane(ShareModel& model, Workspace& workspace, QWidget* parent = nullptr);

    SignInForm* form() const { return form_; }

private:
    void redraw();

    ShareModel& model_;
    StyledLabel* notice_ = nullptr;
    SignInForm* form_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum

#pragma once

#include <string_view>

#include <QWidget>

#include "core/sign_in_model.h"
#include "ui/model_binding.h"

class QLineEdit;

namespace kestrum {

class LinkButton;
class StyledLabel;
class Workspace;

// The sign-in steps of a SignInModel: e-mail and password, the two-factor code, or
// an API key, with links to the service's pages and the last error. It keeps no
// state: fields write to the model as they are typed, links call the model or open
// a page, and the panes, titles and error follow the model. It has no sign-in
// button and no progress: the embedding window shows those (enabled by
// canSubmit()) and decides whether to block the form while the model is busy.
class SignInForm : public QWidget {
    Q_OBJECT
public:
    // `compact`: 8 instead of 10 pixels between rows.
    SignInForm(SignInModel& model, Workspace& workspace, bool compact, QWidget* parent = nullptr);

    // Opens a page of the service below the model's server address in the browser;
    // nothing when the model has no valid address.
    void openPage(std::string_view path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makePasswordPane();
    QWidget* makeCodePane();
    QWidget* makeApiKeyPane();
    QLineEdit* makeField(const QString& title, bool secret);
    void submitOnReturn(QLineEdit* field);
    void redraw();

    SignInModel& model_;
    Workspace& workspace_;

    QWidget* passwordPane_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;

    QWidget* codePane_ = nullptr;
    StyledLabel* codePrompt_ = nullptr;
    QLineEdit* code_ = nullptr;
    LinkButton* switchCode_ = nullptr;

    QWidget* apiKeyPane_ = nullptr;
    QLineEdit* apiKey_ = nullptr;

    StyledLabel* error_ = nullptr;
    ModelBinding binding_;
};

}  // namespace kestrum

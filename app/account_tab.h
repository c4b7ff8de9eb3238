#pragma once

#include <QWidget>

#include "app/account_model.h"
#include "ui/model_binding.h"

class QLineEdit;
class QPushButton;

namespace kestrum {

class BusyIndicator;
class CircleLabel;
class StyledLabel;
class Workspace;

// The Account tab: the application's header, then, once the account model knows,
// either the signed-in account (initial, name, e-mail, server and storage usage,
// why the keyring keeps it from use, Sign Out) or the sign-in form with the server
// address and the Sign In (or Connect) button; until then, a line saying the
// sign-in is being read. It follows the account model and its sign-in model; it
// keeps no state of its own.
class AccountTab : public QWidget {
    Q_OBJECT
public:
    AccountTab(AccountModel& model, Workspace& workspace, QWidget* parent = nullptr);

private:
    QWidget* makeHeader();
    QWidget* makeReading();
    QWidget* makeSignedIn();
    QWidget* makeSignedOut(Workspace& workspace);
    void submit();
    void redraw();

    AccountModel& model_;

    QWidget* reading_ = nullptr;
    QWidget* signedIn_ = nullptr;
    CircleLabel* badge_ = nullptr;
    StyledLabel* name_ = nullptr;
    StyledLabel* email_ = nullptr;
    StyledLabel* serverLine_ = nullptr;
    StyledLabel* usageError_ = nullptr;
    StyledLabel* keyringNotice_ = nullptr;
    BusyIndicator* usageBusy_ = nullptr;

    QWidget* signedOut_ = nullptr;
    QLineEdit* server_ = nullptr;
    BusyIndicator* signInBusy_ = nullptr;
    QPushButton* submit_ = nullptr;

    ModelBinding accountBinding_;
    ModelBinding signInBinding_;
};

}  // namespace kestrum

#pragma once

#include <memory>

#include <QApplication>

#include "share/share_sheet.h"
#include "support/fake_workspace.h"
#include "support/share_fixture.h"

namespace kestrum::testing {

// A share model on fakes with its sheet, shown offscreen.
struct SheetFixture : ShareFixture {
    FakeWorkspace workspace;
    std::unique_ptr<ShareSheet> sheet;

    explicit SheetFixture(bool signedIn = true) : ShareFixture(signedIn) { makeSheet(); }

    void makeSheet() {
        sheet = std::make_unique<ShareSheet>(*model, workspace);
        sheet->show();
        QApplication::processEvents();
    }

    ~SheetFixture() { sheet.reset(); }
};

// An item that failed with that message.
inline ShareModel::Failure failure(const std::string& name, const std::string& message) {
    UploadItem item;
    item.id = Uuid::make();
    item.name = name;
    return {Uuid::make(), item, message};
}

}  // namespace kestrum::testing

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

}  // namespace kestrum::testing

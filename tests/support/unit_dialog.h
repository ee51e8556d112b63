// The main window started on a profile the test writes, and the unit dialog
// (Add, Change) driven from inside its modal loop: the set-up shared by the
// tests of the dialog and those of the profile's disk faults.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/x10.h"
#include "support/files.h"
#include "support/main_window.h"
#include "testing.h"

namespace testsupport {

class UnitDialogFixture : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        hInst = reinterpret_cast<HINSTANCE>(1);
        clearUnitTable();
    }
    void TearDown() override {
        platform::testing::setDialogHandler(nullptr);
        MainWindowFixture::TearDown();
    }

    std::string profile() const { return readFile(profilePath()); }

    // Start-up without the port: the profile as given, the main window
    // created (which loads the table), the menu greyed as the table says,
    // and no box left on record.
    void start(const std::string& text) {
        std::ofstream(profilePath(), std::ios::binary) << text;
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
        AdjustMenu();
        pumpIdle();
        boxes.clear();
    }

    // Clicks control `id` of the open dialog and waits until the dialog
    // procedure has handled the click (and every box it showed has been
    // answered).
    void click(int id) {
        int n = commandsHandled(dlg, id) + 1;
        platform::testing::clickButton(dlg, id);
        ASSERT_TRUE(pump([&] { return commandsHandled(dlg, id) >= n; })) << "click on " << id;
    }
    // The checked radios among first..last.
    std::vector<int> checked(int first, int last) const {
        std::vector<int> ids;
        for (int id = first; id <= last; id++) {
            if (IsDlgButtonChecked(dlg, id)) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    std::string descrText() const {
        char buffer[80];
        GetWindowText(GetDlgItem(dlg, IDC_DESCR), buffer, sizeof buffer);
        return buffer;
    }

    HWND dlg = nullptr;  // the open dialog
};

}  // namespace testsupport

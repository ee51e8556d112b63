// The handle pool run dry: every call that makes a handle says so with a
// null handle (or its failure value) instead of crashing or hanging, and
// works again once a handle is given back.
#include <functional>
#include <vector>

#include "platform_test.h"

using namespace platformtest;

namespace {

// IDI_HAND as Windows numbers it.
constexpr int kIdiHand = 32513;

BOOL endAtOnce(HWND hDlg, UINT msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    if (msg == WM_INITDIALOG) {
        EndDialog(hDlg, 5);
    }
    return FALSE;
}

class EmptyPoolTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        window = makeShownWindow();
        drain();
        fill();
    }
    // Takes every handle left.
    void fill() {
        LOGFONT lf{};
        lf.lfHeight = 10;
        for (HFONT f = CreateFontIndirect(&lf); f != nullptr; f = CreateFontIndirect(&lf)) {
            fonts.push_back(f);
            ASSERT_LT(fonts.size(), 70000u) << "the pool never ran dry";
        }
    }
    void TearDown() override {
        for (HFONT f : fonts) {
            DeleteObject(f);
        }
        PlatformTest::TearDown();
    }
    // Gives one handle back.
    void freeOne() {
        ASSERT_FALSE(fonts.empty());
        DeleteObject(fonts.back());
        fonts.pop_back();
    }

    HWND window = nullptr;
    std::vector<HFONT> fonts;
};

TEST_F(EmptyPoolTest, EveryKindOfHandleIsNull) {
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(1);
    EXPECT_EQ(makeWindow(), nullptr);
    EXPECT_EQ(CreateWindow("BUTTON", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 1, 1, 40, 16,
                           window, reinterpret_cast<HMENU>(7), inst, nullptr),
              nullptr);
    EXPECT_EQ(LoadMenu(inst, "MAIN"), nullptr);
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_EQ(LoadCursor(nullptr, IDC_IBEAM), nullptr);
    EXPECT_EQ(LoadIcon(nullptr, MAKEINTRESOURCE(kIdiHand)), nullptr);
    EXPECT_EQ(DialogBox(inst, "BARE", window, endAtOnce), -1);
    EXPECT_EQ(MessageBox(window, "Text", "Caption", MB_OK | MB_ICONSTOP), 0);
    // The window that was there before goes on working.
    PAINTSTRUCT ps;
    InvalidateRect(window, nullptr, TRUE);
    BeginPaint(window, &ps);
    EndPaint(window, &ps);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(EmptyPoolTest, AHandleGivenBackIsGivenOutAgain) {
    // One at a time: none of the failures above was remembered.
    const std::vector<std::function<bool()>> makers = {
        [] { return LoadCursor(nullptr, IDC_IBEAM) != nullptr; },
        [] { return LoadIcon(nullptr, MAKEINTRESOURCE(kIdiHand)) != nullptr; },
        [] { return LoadMenu(reinterpret_cast<HINSTANCE>(1), "OTHER") != nullptr; },
        [this] { return makeWindow() != nullptr; },
    };
    for (const auto& make : makers) {
        EXPECT_FALSE(make());
        freeOne();
        freeOne();
        freeOne();  // a frame window and its menu need a few
        EXPECT_TRUE(make());
        fill();
    }
}

TEST_F(EmptyPoolTest, AMenuThatCannotBeMadeWholeKeepsNoneOfItsHandles) {
    // MAIN needs four: the bar, File, Edit and Edit's Level.
    freeOne();
    freeOne();
    freeOne();
    EXPECT_EQ(LoadMenu(reinterpret_cast<HINSTANCE>(1), "MAIN"), nullptr);
    LOGFONT lf{};
    lf.lfHeight = 10;
    for (int i = 0; i < 3; ++i) {
        HFONT f = CreateFontIndirect(&lf);
        EXPECT_NE(f, nullptr) << "handle " << i << " was kept by the torn menu";
        fonts.push_back(f);
    }
    EXPECT_EQ(CreateFontIndirect(&lf), nullptr);
}

}  // namespace

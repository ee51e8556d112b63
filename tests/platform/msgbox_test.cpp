// Message boxes: built with the buttons and icon of their type, modal over
// the queue with the owner disabled, answered by the test hook or the keys.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform_test.h"

using namespace platformtest;
using platform::testing::MessageBoxCall;
using platform::testing::setMessageBoxHandler;

namespace {

// The handlers these tests install run inside MessageBox while the box is up, so they copy what
// they see into locals that are checked once the call has returned.
class MessageBoxTest : public PlatformTest {
  protected:
    // The base SetUp resets the platform, so the owner has to be made after it. Draining then
    // handles the messages left by creating and showing it.
    void SetUp() override {
        PlatformTest::SetUp();
        owner = makeShownWindow("Owner", 0, WS_OVERLAPPEDWINDOW, 400, 300);
        drain();
    }
    // The box that is up, found by its caption.
    static QWidget* box(const char* caption) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == caption) {
                return w;
            }
        }
        return nullptr;
    }
    // The texts keep their ampersands, so a Yes button is compared as "&Yes". The order is that of
    // the child list, which has to match the order in ButtonsCase.
    static QStringList buttonTexts(QWidget* box) {
        QStringList out;
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            out << b->text();
        }
        return out;
    }
    HWND owner = nullptr;
};

struct ButtonsCase {
    UINT type;
    QStringList buttons;
    // What the handler returns, and so the result MessageBox has to give back.
    int answer;
};

class ButtonsTest : public MessageBoxTest, public ::testing::WithParamInterface<ButtonsCase> {};

// The owner's state is read twice: inside the handler it must be disabled, and after the call
// enabled again. If no box with the caption is visible in the handler, the list of shown buttons
// stays empty and the comparison fails.
TEST_P(ButtonsTest, TheBoxHasTheButtonsOfItsTypeAndTheAnswerPressesOne) {
    const ButtonsCase& c = GetParam();
    QStringList shown;
    MessageBoxCall seen{};
    BOOL ownerEnabled = TRUE;
    setMessageBoxHandler([&](const MessageBoxCall& call) {
        seen = call;
        ownerEnabled = IsWindowEnabled(owner);
        if (QWidget* b = box("Question")) {
            shown = buttonTexts(b);
        }
        return c.answer;
    });
    EXPECT_EQ(MessageBox(owner, "Go on?", "Question", c.type), c.answer);
    EXPECT_EQ(shown, c.buttons);
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seen.text, "Go on?");
    EXPECT_EQ(seen.caption, "Question");
    EXPECT_EQ(seen.type, c.type);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Once the call has returned, no visible box with that caption may be left.
    EXPECT_EQ(box("Question"), nullptr);
}

// Each case is named after its buttons, with caseName dropping ampersands and spaces: "&Yes",
// "&No" and "Cancel" give YesNoCancel.
INSTANTIATE_TEST_SUITE_P(
    Types, ButtonsTest,
    ::testing::Values(ButtonsCase{MB_OK, {"OK"}, IDOK},
                      ButtonsCase{MB_OKCANCEL | MB_ICONQUESTION, {"OK", "Cancel"}, IDCANCEL},
                      ButtonsCase{MB_YESNO, {"&Yes", "&No"}, IDNO},
                      ButtonsCase{MB_YESNOCANCEL, {"&Yes", "&No", "Cancel"}, IDYES},
                      ButtonsCase{MB_RETRYCANCEL, {"&Retry", "Cancel"}, IDRETRY},
                      ButtonsCase{MB_ABORTRETRYIGNORE, {"&Abort", "&Retry", "&Ignore"}, IDIGNORE}),
    [](const auto& info) { return caseName(info.param.buttons.join(" ").toStdString()); });

TEST_F(MessageBoxTest, TheIconBitsChooseAnIcon) {
    std::vector<bool> hasIcon;
    setMessageBoxHandler([&](const MessageBoxCall& call) {
        bool icon = false;
        if (QWidget* b = box("Icons")) {
            for (QLabel* l : b->findChildren<QLabel*>()) {
                // One label with a picture is enough. The label that holds the text has a null
                // pixmap and doesn't count.
                icon = icon || !l->pixmap().isNull();
            }
        }
        hasIcon.push_back(icon);
        (void)call;
        return IDOK;
    });
    // The handler adds one entry per box, so the order here is the order of the expected list:
    // type 0 has no icon bits and gives false, the other four give true.
    for (UINT type : {0u, static_cast<UINT>(MB_ICONHAND), static_cast<UINT>(MB_ICONQUESTION),
                      static_cast<UINT>(MB_ICONEXCLAMATION), static_cast<UINT>(MB_ICONASTERISK)}) {
        MessageBox(owner, "Text", "Icons", type);
    }
    EXPECT_EQ(hasIcon, (std::vector<bool>{false, true, true, true, true}));
}

struct KeyCase {
    UINT type;
    Qt::Key key;
    int result;
};

// The name is picked by position, so this list needs one entry for each KeyCase below, in the same
// order. A case added there without a name here would read past the end of the array.
std::string boxKeyCaseName(const ::testing::TestParamInfo<KeyCase>& info) {
    const char* const names[] = {"EnterOkCancel", "EnterDefaultSecond", "EscapeOkCancel",
                                 "EscapeOk",      "LetterNo",           "EscapeYesNo"};
    return names[info.index];
}

class BoxKeyTest : public MessageBoxTest, public ::testing::WithParamInterface<KeyCase> {};

// Both timers are started before MessageBox because that call doesn't return until the box is
// answered. They fire from the loop that runs while it is up.
TEST_P(BoxKeyTest, EnterPressesTheDefaultAndEscapeCancels) {
    const KeyCase& c = GetParam();
    // No handler: the keys answer, as a user would.
    QTimer::singleShot(30, [&] {
        if (QWidget* b = box("Keys")) {
            QWidget* target = QApplication::focusWidget();
            // The focus may be nowhere or in another window, such as the owner. The key then goes
            // to the box's first button, so that it still reaches the box.
            if (target == nullptr || target->window() != b) {
                target = b->findChildren<QPushButton*>().value(0);
            }
            QTest::keyClick(target, c.key);
        }
    });
    // A box that Escape cannot close gets an answer in the end.
    QTimer::singleShot(600, [] {
        // In the cases where the key has already closed the box, there is nothing to find here.
        // The lambda captures nothing, so it can fire after the test body has ended without
        // touching its locals.
        if (QWidget* b = box("Keys")) {
            b->findChildren<QPushButton*>().value(0)->click();
        }
    });
    EXPECT_EQ(MessageBox(owner, "Text", "Keys", c.type), c.result);
}

// MB_DEFBUTTON2 moves the default from OK to Cancel, so Return gives IDCANCEL in the second case.
// With OK alone, Escape counts as pressing OK.
INSTANTIATE_TEST_SUITE_P(
    Keys, BoxKeyTest,
    ::testing::Values(KeyCase{MB_OKCANCEL, Qt::Key_Return, IDOK},
                      KeyCase{MB_OKCANCEL | MB_DEFBUTTON2, Qt::Key_Return, IDCANCEL},
                      KeyCase{MB_OKCANCEL, Qt::Key_Escape, IDCANCEL},
                      KeyCase{MB_OK, Qt::Key_Escape, IDOK}, KeyCase{MB_YESNO, Qt::Key_N, IDNO},
                      // Escape does nothing without Cancel: the
                      // first button is pressed later.
                      KeyCase{MB_YESNO, Qt::Key_Escape, IDYES}),
    boxKeyCaseName);

// The box has to put back the state it found, not simply enable the owner when it closes.
TEST_F(MessageBoxTest, ABoxOverADisabledOwnerLeavesItDisabled) {
    EnableWindow(owner, FALSE);
    setMessageBoxHandler([](const MessageBoxCall&) { return IDOK; });
    MessageBox(owner, "Text", "Caption", MB_OK);
    EXPECT_FALSE(IsWindowEnabled(owner));
}

TEST_F(MessageBoxTest, TheBoxRunsTheQueueWhileItIsUp) {
    SetTimer(owner, 4, 5, nullptr);
    bool timerSeen = false;
    // The hook is also called before a message is dispatched. Only the call with the after flag
    // shows that the timer message went all the way through.
    platform::testing::setDispatchHook([&](const MSG& m, bool after) {
        timerSeen = timerSeen || (after && m.message == WM_TIMER && m.hwnd == owner);
    });
    // Nobody answers until the owner's timer has been dispatched (or a long
    // while has passed, and the test fails).
    QElapsedTimer waited;
    waited.start();
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* b = box("Caption");
        if (b != nullptr && (timerSeen || waited.elapsed() > 5000)) {
            // Stopped before the click, so that no later tick presses a button again.
            answer.stop();
            b->findChildren<QPushButton*>().value(0)->click();
        }
    });
    answer.start(5);
    EXPECT_EQ(MessageBox(owner, "Text", "Caption", MB_OK), IDOK);
    EXPECT_TRUE(timerSeen);
}

// The fixture's reset brings the count to zero before the test starts. The kind of beep makes no
// difference to it.
TEST_F(MessageBoxTest, EveryBeepIsCountedUntilTheNextReset) {
    using platform::testing::beepCount;
    EXPECT_EQ(beepCount(), 0);
    MessageBeep(0);
    EXPECT_EQ(beepCount(), 1);
    MessageBeep(MB_ICONSTOP);
    EXPECT_EQ(beepCount(), 2);
    platform::testing::reset();
    EXPECT_EQ(beepCount(), 0);
}

TEST_F(MessageBoxTest, NoCaptionShowsError) {
    MessageBoxCall seen{};
    setMessageBoxHandler([&](const MessageBoxCall& call) {
        seen = call;
        return IDOK;
    });
    MessageBox(nullptr, "Text", nullptr, MB_OK);
    EXPECT_EQ(seen.caption, "Error");
    EXPECT_EQ(seen.owner, nullptr);
}

}  // namespace

namespace {

// The box as the window manager is told about it: a dialog of its owner's
// window, of one size only, with no minimise or maximise button of Qt's own.
TEST_F(MessageBoxTest, TheBoxIsADialogOfItsOwnerOfAFixedSize) {
    // Holds the box at first and then, from the handler's last step on, the window of the box's
    // parent, which is compared with the owner's widget.
    QWidget* shown = nullptr;
    QSize minimum;
    QSize maximum;
    QSize size;
    Qt::WindowFlags flags;
    setMessageBoxHandler([&](const MessageBoxCall&) {
        if ((shown = box("Fixed")) != nullptr) {
            minimum = shown->minimumSize();
            maximum = shown->maximumSize();
            size = shown->size();
            flags = shown->windowFlags();
            shown = shown->parentWidget() ? shown->parentWidget()->window() : nullptr;
        }
        return IDOK;
    });
    MessageBox(owner, "Go on?", "Fixed", MB_OK);
    EXPECT_EQ(shown, topWidget(owner));
    // Qt::Dialog includes the bit of Qt::Window, so testing for the bit alone would not do: the
    // whole type has to be masked out and compared.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Had the handler found no box, all three sizes would be the same invalid default and the two
    // comparisons below would pass. This check fails in that case.
    EXPECT_FALSE(size.isEmpty());
    EXPECT_EQ(minimum, size);
    EXPECT_EQ(maximum, size);
}

// A short text under a long caption: the box is widened so that the caption,
// in the bold of the text's font, fits with room to spare.
TEST_F(MessageBoxTest, ALongCaptionWidensTheBox) {
    const char* caption = "A caption far longer than its text";
    int width = 0;
    QFont font;
    setMessageBoxHandler([&](const MessageBoxCall&) {
        if (QWidget* b = box(caption)) {
            width = b->width();
            font = b->findChild<QLabel*>()->font();
        }
        return IDOK;
    });
    MessageBox(owner, "Go?", caption, MB_OK);
    // Measured in bold because the caption is wider that way than in the label's own weight. If no
    // box was found, width is still 0 and the comparison fails.
    font.setBold(true);
    EXPECT_GT(width, QFontMetrics(font).horizontalAdvance(caption) + 16);
}

}  // namespace

// WinHelp: the help window over a small help folder of the test's own
// (X10_HELP_DIR), found by what the user sees: its title, the page's title,
// the contents list, Back and Forward, the find field. And the real help
// folder: every page it links to exists.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <cstdlib>

#include "platform_test.h"

using namespace platformtest;

namespace {

class HelpTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        write("index.html",
              "<html><head><title>Fixture Help</title></head><body><h1>Fixture</h1>"
              "<p><a href=\"lamps.html\">Lamps</a></p>"
              "<p><a href=\"clock.html\">Clock</a></p>"
              "<p><a href=\"lamps.html\">Lamps again</a></p>"
              "<p><a href=\"absent.html\">Not there</a></p></body></html>");
        write("lamps.html",
              "<html><head><title>Lamp Page</title></head><body>"
              "<p>A lamp glows. The second lamp dims.</p>"
              "<p><a href=\"clock.html\">Clock</a></p></body></html>");
        write("clock.html",
              "<html><head><title>Clock Page</title></head><body><p>Tick.</p></body></html>");
        ::setenv("X10_HELP_DIR", folder.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        WinHelp(nullptr, "plexa.hlp", HELP_QUIT, 0);
        ::unsetenv("X10_HELP_DIR");
        PlatformTest::TearDown();
    }

    void write(const char* name, const char* html) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(html);
    }

    // The help window that is up, or nullptr.
    static QWidget* helpWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "helpWindow" && w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }
    static QTextBrowser* page() { return helpWindow()->findChild<QTextBrowser*>("page"); }
    static QPushButton* button(const char* name) {
        return helpWindow()->findChild<QPushButton*>(name);
    }
    // Ctrl+F, pressed in the page, puts the typing into the find field,
    // which it returns (nullptr when it does not).
    static QLineEdit* findField() {
        QWidget* w = helpWindow();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w)) {
            return nullptr;
        }
        page()->setFocus();
        QTest::keyClick(page(), Qt::Key_F, Qt::ControlModifier);
        auto* find = w->findChild<QLineEdit*>("find");
        return find->hasFocus() ? find : nullptr;
    }
    static QString shownTitle() { return helpWindow() ? helpWindow()->windowTitle() : QString(); }

    // Follows the page's n-th link (1 = the first) the keyboard's way: Tab
    // moves from link to link in the page, Enter follows the one marked.
    static void followLink(int n) {
        QTextBrowser* p = page();
        p->setFocus();
        p->moveCursor(QTextCursor::Start);
        for (int i = 0; i < n; ++i) {
            QTest::keyClick(p, Qt::Key_Tab);
        }
        QTest::keyClick(p, Qt::Key_Return);
    }

    QTemporaryDir folder;
};

TEST_F(HelpTest, IndexOpensInAWindowOfItsOwnWithTheContentsInLinkOrder) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    ASSERT_NE(helpWindow(), nullptr);
    EXPECT_EQ(shownTitle(), "Fixture Help");
    EXPECT_TRUE(page()->toPlainText().contains("Fixture"));
    // The index first, then each linked page once, a missing one left out.
    auto* contents = helpWindow()->findChild<QListWidget*>("contents");
    ASSERT_NE(contents, nullptr);
    QStringList titles;
    for (int i = 0; i < contents->count(); ++i) {
        titles << contents->item(i)->text();
    }
    EXPECT_EQ(titles, (QStringList{"Fixture Help", "Lamp Page", "Clock Page"}));
    // A pick in the contents shows that page.
    QListWidgetItem* clock = contents->item(2);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                      contents->visualItemRect(clock).center());
    EXPECT_EQ(shownTitle(), "Clock Page");
}

TEST_F(HelpTest, LinksAreFollowedAndBackAndForwardRetraceThem) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    EXPECT_FALSE(button("back")->isEnabled());
    followLink(1);
    EXPECT_EQ(shownTitle(), "Lamp Page");
    followLink(1);
    EXPECT_EQ(shownTitle(), "Clock Page");

    QTest::mouseClick(button("back"), Qt::LeftButton);
    EXPECT_EQ(shownTitle(), "Lamp Page");
    QTest::mouseClick(button("back"), Qt::LeftButton);
    EXPECT_EQ(shownTitle(), "Fixture Help");
    EXPECT_FALSE(button("back")->isEnabled());
    QTest::mouseClick(button("forward"), Qt::LeftButton);
    EXPECT_EQ(shownTitle(), "Lamp Page");
    QTest::mouseClick(button("forward"), Qt::LeftButton);
    EXPECT_EQ(shownTitle(), "Clock Page");
    EXPECT_FALSE(button("forward")->isEnabled());
}

TEST_F(HelpTest, FindGoesToEachMatchOfTheManualInTurnAndWrapsAround) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    followLink(1);
    ASSERT_EQ(shownTitle(), "Lamp Page");
    QLineEdit* find = findField();
    ASSERT_NE(find, nullptr);
    QTest::keyClicks(find, "lamp");
    // "A lamp glows. The second lamp dims.": the first match at 2, the next at 25.
    QTextCursor c = page()->textCursor();
    EXPECT_EQ(c.selectedText(), "lamp");
    EXPECT_EQ(c.selectionStart(), 2);
    // Every match of the page is tinted.
    EXPECT_EQ(page()->extraSelections().size(), 2);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(page()->textCursor().selectionStart(), 25);
    // Past the page's last match: the next page of the contents with one.
    // The Clock Page has none; around to the index, whose text is "Fixture",
    // "Lamps", "Clock", "Lamps again", "Not there", a line each.
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(shownTitle(), "Fixture Help");
    EXPECT_EQ(page()->textCursor().selectedText(), "Lamp");
    EXPECT_EQ(page()->textCursor().selectionStart(), 8);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(page()->textCursor().selectionStart(), 20);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(shownTitle(), "Lamp Page");
    EXPECT_EQ(page()->textCursor().selectionStart(), 2);
}

TEST_F(HelpTest, FindReachesAPageThatIsNotShownAndTellsWhenNoPageHasIt) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    QLineEdit* find = findField();
    ASSERT_NE(find, nullptr);
    QTest::keyClicks(find, "tick");
    EXPECT_EQ(shownTitle(), "Clock Page");
    EXPECT_EQ(page()->textCursor().selectedText(), "Tick");
    EXPECT_TRUE(find->styleSheet().isEmpty());
    // No page holds it: the page stays, the field turns red.
    find->clear();
    QTest::keyClicks(find, "zebra");
    EXPECT_EQ(shownTitle(), "Clock Page");
    EXPECT_FALSE(find->styleSheet().isEmpty());
}

// Escape closes the window, pressed in the page (false) or in the find
// field (true).
class HelpEscapeTest : public HelpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HelpEscapeTest, EscapeClosesTheWindow) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    QLineEdit* find = findField();
    ASSERT_NE(find, nullptr);
    QWidget* target = find;
    if (!GetParam()) {
        page()->setFocus();
        target = page();
    }
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(processUntil([] { return helpWindow() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Where, HelpEscapeTest, ::testing::Bool());

// The window, frame and all, lies inside the screen's available area, even
// where that is smaller than the window's own size (Qt's offscreen screen is
// 800 x 600).
TEST_F(HelpTest, TheWindowOpensInsideTheScreensAvailableArea) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    ASSERT_LT(area.width(), 860);
    EXPECT_TRUE(area.contains(helpWindow()->frameGeometry()))
        << helpWindow()->frameGeometry().x() << "," << helpWindow()->frameGeometry().y() << " "
        << helpWindow()->frameGeometry().width() << "x" << helpWindow()->frameGeometry().height();
}

TEST_F(HelpTest, ASecondCallShowsTheIndexInTheSameWindowAndQuitClosesIt) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    QWidget* first = helpWindow();
    followLink(2);
    ASSERT_EQ(shownTitle(), "Clock Page");
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    EXPECT_EQ(helpWindow(), first);
    EXPECT_EQ(shownTitle(), "Fixture Help");

    EXPECT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_QUIT, 0));
    EXPECT_TRUE(processUntil([] { return helpWindow() == nullptr; }));
}

TEST_F(HelpTest, AFolderWithoutAnIndexGivesFalseAndNoWindow) {
    QFile::remove(folder.filePath("index.html"));
    EXPECT_FALSE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    ::setenv("X10_HELP_DIR", (folder.path() + "/none").toLocal8Bit().constData(), 1);
    EXPECT_FALSE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    EXPECT_EQ(helpWindow(), nullptr);
}

TEST_F(HelpTest, AResetClosesTheHelpWindow) {
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    ASSERT_NE(helpWindow(), nullptr);
    platform::testing::reset();
    EXPECT_EQ(helpWindow(), nullptr);
}

// Without the override an executable of the build tree shows the help pages
// of its source tree.
TEST_F(HelpTest, TheBuildTreeShowsTheSourceTreesPages) {
    ::unsetenv("X10_HELP_DIR");
    ASSERT_TRUE(WinHelp(nullptr, "plexa.hlp", HELP_INDEX, 0));
    EXPECT_EQ(shownTitle(), "X10 Help");
}

// The real help folder: every local link of every page names a page that is
// there, and every page is reached from the index.
TEST(HelpPages, EveryLinkLeadsToAPageOfTheFolder) {
    const QDir dir(QStringLiteral(X10_HELP_PAGES));
    ASSERT_TRUE(dir.exists("index.html")) << X10_HELP_PAGES;
    const QRegularExpression link(QStringLiteral("href\\s*=\\s*\"([^\"#]*)"),
                                  QRegularExpression::CaseInsensitiveOption);
    QStringList pages = dir.entryList({"*.html"}, QDir::Files);
    QStringList linkedFromIndex;
    for (const QString& name : pages) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(html.contains("<title>")) << name.toStdString() << " has no title";
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.isEmpty()) {
                continue;  // a link within the page
            }
            EXPECT_TRUE(pages.contains(target))
                << name.toStdString() << " links to " << target.toStdString();
            if (name == "index.html") {
                linkedFromIndex << target;
            }
        }
    }
    for (const QString& name : pages) {
        if (name != "index.html") {
            EXPECT_TRUE(linkedFromIndex.contains(name))
                << name.toStdString() << " is not in the contents";
        }
    }
}

}  // namespace

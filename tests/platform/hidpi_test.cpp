// A scaled screen (QT_SCALE_FACTOR, set by this suite's main before Qt
// starts): the program's geometry stays in its own pixels, exactly as on a
// screen of ratio 1, while what it draws is drawn at the screen's pixels.
// The backing has the screen's pixels, text in it is what Qt draws at that
// ratio, an icon comes from its larger picture, ScrollWindow moves those
// pixels as a repaint would have drawn them, and the user sees them one for
// one. Built for a ratio of 2 and of 1.5 (X10_TEST_SCALE; X10_TEST_WHOLE_RATIO
// for 2, where a pixel of the program is a block of the screen's).
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "fonts.h"
#include "platform_test.h"
#include "test_resources.h"

using namespace platformtest;

namespace {

constexpr double kScale = X10_TEST_SCALE;
constexpr bool kWhole = X10_TEST_WHOLE_RATIO;

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kRed = RGB(255, 0, 0);

QColor qcolor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The image at a ratio of 1: its pixels alone, for comparing pixel by pixel.
QImage pixels(QImage image) {
    image = image.convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

// The same pixels, or where the first differs and how many do.
::testing::AssertionResult samePixels(const QImage& a, const QImage& b) {
    QImage x = pixels(a);
    QImage y = pixels(b);
    if (x.size() != y.size()) {
        return ::testing::AssertionFailure()
               << x.width() << "x" << x.height() << " against " << y.width() << "x" << y.height();
    }
    int n = 0;
    QPoint first;
    for (int j = 0; j < x.height(); ++j) {
        for (int i = 0; i < x.width(); ++i) {
            if (x.pixel(i, j) != y.pixel(i, j) && n++ == 0) {
                first = QPoint(i, j);
            }
        }
    }
    if (n == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << n << " pixels differ, the first at " << first.x() << "," << first.y() << ": "
           << std::hex << x.pixel(first) << " against " << y.pixel(first);
}

// An image drawn at a ratio of 1, blown up twice: each pixel a 2 x 2 block.
QImage blownUp(const QImage& image) {
    return pixels(image).scaled(image.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// How many 2 x 2 blocks of the image, from even coordinates, are not of one
// colour: none in a picture blown up from one of half the pixels.
int mixedBlocks(const QImage& image, QRect area) {
    int n = 0;
    for (int y = area.top(); y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left(); x + 1 <= area.right(); x += 2) {
            QRgb c = image.pixel(x, y);
            n += image.pixel(x + 1, y) != c || image.pixel(x, y + 1) != c ||
                 image.pixel(x + 1, y + 1) != c;
        }
    }
    return n;
}

LOGFONT helv(int height) {
    LOGFONT lf{};
    lf.lfHeight = static_cast<int16_t>(height);
    lf.lfPitchAndFamily = FF_SWISS;
    std::strncpy(lf.lfFaceName, "Helv", LF_FACESIZE - 1);
    return lf;
}

class HiDpiTest : public PlatformTest {
  protected:
    HWND window(int width = 320, int height = 240) {
        HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, width, height);
        drain();
        clearReceived();
        return hwnd;
    }
    static QImage backing(HWND hwnd) { return platform::testing::backingImage(hwnd); }
    static QSize clientSize(HWND hwnd) {
        RECT r;
        GetClientRect(hwnd, &r);
        return QSize(r.right, r.bottom);
    }
};

// ---------------------------------------------------------------------------
// The program's geometry: the same numbers as at a ratio of 1.

TEST_F(HiDpiTest, TheScreenIsScaled) {
    // Without the scale the rest of the suite would prove nothing.
    EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), kScale);
}

// The window's outer rectangle is the one it was made with; the client area
// is that less the window system's frame (a pixel or two all round here).
TEST_F(HiDpiTest, TheClientAreaAndItsUpdateRegionAreInTheProgramsPixels) {
    HWND hwnd = window(320, 240);
    RECT r;
    GetClientRect(hwnd, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_GE(r.right, 312);
    EXPECT_LE(r.right, 320);
    EXPECT_GE(r.bottom, 232);
    EXPECT_LE(r.bottom, 240);
    EXPECT_EQ(r.right, clientWidget(hwnd)->width());
    EXPECT_EQ(r.bottom, clientWidget(hwnd)->height());
    InvalidateRect(hwnd, nullptr, TRUE);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.right, r.right);
    EXPECT_EQ(ps.rcPaint.bottom, r.bottom);
    EndPaint(hwnd, &ps);
    RECT part{300, 220, 400, 300};  // clipped to the client area
    InvalidateRect(hwnd, &part, FALSE);
    BeginPaint(hwnd, &ps);
    EXPECT_EQ(ps.rcPaint.left, 300);
    EXPECT_EQ(ps.rcPaint.top, 220);
    EXPECT_EQ(ps.rcPaint.right, r.right);
    EXPECT_EQ(ps.rcPaint.bottom, r.bottom);
    EndPaint(hwnd, &ps);
}

// The metrics of fonts are those of a screen of ratio 1 (DejaVu Sans).
TEST_F(HiDpiTest, TextMetricsAndExtentsAreThoseOfARatioOfOne) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(hdc, &tm));  // the system font
    EXPECT_EQ(tm.tmHeight, 15);
    EXPECT_EQ(tm.tmAscent, 12);
    EXPECT_EQ(tm.tmAveCharWidth, 7);
    EXPECT_EQ(tm.tmMaxCharWidth, 13);
    EXPECT_EQ(GetTextExtent(hdc, "Living room lamp", -1), MAKELONG(113, 15));
    LOGFONT lf = helv(20);
    HFONT font = CreateFontIndirect(&lf);
    SelectObject(hdc, font);
    ASSERT_TRUE(GetTextMetrics(hdc, &tm));
    EXPECT_EQ(tm.tmHeight, 20);
    EXPECT_EQ(tm.tmAscent, 16);
    EXPECT_EQ(GetTextExtent(hdc, "A1", 2), MAKELONG(22, 20));
    ReleaseDC(hwnd, hdc);
    DeleteObject(font);
}

TEST_F(HiDpiTest, TheMouseIsInTheProgramsPixels) {
    HWND hwnd = window();
    QTest::mouseClick(clientWidget(hwnd), Qt::LeftButton, Qt::NoModifier, QPoint(101, 57));
    ASSERT_TRUE(pumpUntil([&] { return !messagesFor(hwnd, WM_LBUTTONUP).empty(); }, 20000));
    auto down = messagesFor(hwnd, WM_LBUTTONDOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(LOWORD(down[0].lParam), 101);
    EXPECT_EQ(HIWORD(down[0].lParam), 57);
}

// ---------------------------------------------------------------------------
// The backing and what the user sees

TEST_F(HiDpiTest, TheBackingHasAPixelForEveryPixelOfTheScreen) {
    HWND hwnd = window(320, 240);
    MoveWindow(hwnd, 50, 60, 321, 241, TRUE);  // an odd size, for the ratio of 1.5
    drain();
    RECT r;
    GetClientRect(hwnd, &r);
    QImage image = backing(hwnd);
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), kScale);
    EXPECT_EQ(image.width(), qCeil(r.right * kScale));
    EXPECT_EQ(image.height(), qCeil(r.bottom * kScale));
}

TEST_F(HiDpiTest, TheUserSeesTheBackingPixelForPixel) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    TextOut(hdc, 3, 5, "Exposure", 8);
    ReleaseDC(hwnd, hdc);
    QImage seen = platform::testing::grabClient(hwnd);
    EXPECT_DOUBLE_EQ(seen.devicePixelRatio(), kScale);
    EXPECT_TRUE(samePixels(seen, backing(hwnd)));
}

// ---------------------------------------------------------------------------
// Text

// What Qt draws for the text on an image of the ratio, `draws` times over:
// the cell in the background colour, the text with its baseline at the
// font's ascent.
QImage drawnByQt(QSize size, qreal ratio, HFONT hfont, int x, int y, const char* text, bool opaque,
                 int draws = 1) {
    QImage image(qCeil(size.width() * ratio), qCeil(size.height() * ratio), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    const platform::detail::ResolvedFont& font = platform::detail::resolvedFont(hfont);
    p.setFont(font.font);
    p.setPen(qcolor(kBlack));
    for (int i = 0; i < draws; ++i) {
        if (opaque) {
            p.fillRect(QRect(x, y, font.metrics.horizontalAdvance(text), font.height),
                       qcolor(kBlue));
        }
        p.drawText(QPoint(x, y + font.ascent), QString::fromLatin1(text));
    }
    p.end();
    return image;
}

struct TextCase {
    const char* name;
    bool opaque;
    int draws;  // the second opaque drawing copies the line's cell
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class HiDpiTextTest : public HiDpiTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(HiDpiTextTest, TextIsDrawnAtTheScreensPixels) {
    const TextCase& c = GetParam();
    HWND hwnd = window(200, 40);
    const char* text = "Bedroom lamp (A12) fyj";
    HDC hdc = GetDC(hwnd);
    LOGFONT lf = helv(18);
    HFONT font = CreateFontIndirect(&lf);
    SelectObject(hdc, font);
    SetTextColor(hdc, kBlack);
    SetBkColor(hdc, kBlue);
    SetBkMode(hdc, c.opaque ? OPAQUE : TRANSPARENT);
    for (int i = 0; i < c.draws; ++i) {
        TextOut(hdc, 7, 9, text, static_cast<int>(std::strlen(text)));
    }
    ReleaseDC(hwnd, hdc);
    QImage got = pixels(backing(hwnd));
    QSize size = clientSize(hwnd);
    EXPECT_TRUE(samePixels(got, drawnByQt(size, kScale, font, 7, 9, text, c.opaque, c.draws)));
    // Drawn at the screen's pixels, not blown up from the program's.
    if (kWhole) {
        QImage low = drawnByQt(size, 1, font, 7, 9, text, c.opaque, c.draws);
        EXPECT_FALSE(samePixels(got, blownUp(low)));
        EXPECT_GT(mixedBlocks(got, QRect(14, 18, 300, 36)), 40);
    }
    DeleteObject(font);
}

INSTANTIATE_TEST_SUITE_P(Modes, HiDpiTextTest,
                         ::testing::Values(TextCase{"Transparent", false, 1},
                                           TextCase{"OpaqueOnce", true, 1},
                                           TextCase{"OpaqueFromTheCell", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A letter that reaches out of its cell (the f of an italic, the j's tail)
// is drawn there from the cached cell too, on what was there, as Qt draws it
// at the screen's pixels: which of those pixels it reaches is found at the
// screen's pixels (at the program's, some are missed in these lines).
struct InkCase {
    const char* text;
    int em;  // the em height, in pixels
    bool italic;
};

void PrintTo(const InkCase& c, std::ostream* os) {
    *os << c.text << " " << c.em << (c.italic ? " italic" : "");
}

class HiDpiInkTest : public HiDpiTest, public ::testing::WithParamInterface<InkCase> {};

TEST_P(HiDpiInkTest, InkBeyondTheCellIsDrawnAtTheScreensPixels) {
    const InkCase& c = GetParam();
    HWND hwnd = window(200, 40);
    LOGFONT lf = helv(-c.em);
    lf.lfItalic = c.italic ? 1 : 0;
    HFONT font = CreateFontIndirect(&lf);
    HDC hdc = GetDC(hwnd);
    SelectObject(hdc, font);
    SetTextColor(hdc, kBlack);
    SetBkColor(hdc, kBlue);
    int n = static_cast<int>(std::strlen(c.text));
    for (int i = 0; i < 3; ++i) {
        TextOut(hdc, 20, 6, c.text, n);
    }
    ReleaseDC(hwnd, hdc);
    EXPECT_TRUE(samePixels(backing(hwnd),
                           drawnByQt(clientSize(hwnd), kScale, font, 20, 6, c.text, true, 3)));
    DeleteObject(font);
}

INSTANTIATE_TEST_SUITE_P(Lines, HiDpiInkTest,
                         ::testing::Values(InkCase{"ff", 22, true}, InkCase{"ff", 16, true},
                                           InkCase{"fjf", 10, false}, InkCase{"Wf", 28, false},
                                           InkCase{"jy", 18, true}));

// ---------------------------------------------------------------------------
// Scrolling: the pixels moved and the strip painted again make the picture
// that painting all of it at the new place makes.

// Draws lines of text from `top` down, each line a little further right,
// in the rectangle to be painted.
void paintLines(HDC hdc, int top, int left = 0) {
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    for (int i = 0; i < 20; ++i) {
        std::string line = "Line " + std::to_string(i) + ": A" + std::to_string(i % 16 + 1) +
                           " on, dim " + std::to_string(i * 7 % 16);
        TextOut(hdc, left + 3 + i, top + i * tm.tmHeight, line.c_str(),
                static_cast<int>(line.size()));
    }
}

struct ScrollCase {
    const char* name;
    int dx;
    int dy;
};

void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.name;
}

class HiDpiScrollTest : public HiDpiTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(HiDpiScrollTest, ScrollingMovesThePixelsAsARepaintWouldDrawThem) {
    const ScrollCase& c = GetParam();
    HWND moved = window(300, 200);
    HDC hdc = GetDC(moved);
    paintLines(hdc, 0);
    ReleaseDC(moved, hdc);
    ScrollWindow(moved, c.dx, c.dy, nullptr, nullptr);
    PAINTSTRUCT ps;
    hdc = BeginPaint(moved, &ps);
    paintLines(hdc, c.dy, c.dx);  // clipped to what is to be painted
    EndPaint(moved, &ps);
    QImage got = pixels(backing(moved));
    DestroyWindow(moved);

    HWND fresh = window(300, 200);
    hdc = GetDC(fresh);
    paintLines(hdc, c.dy, c.dx);
    ReleaseDC(fresh, hdc);
    EXPECT_TRUE(samePixels(got, backing(fresh)));
}

INSTANTIATE_TEST_SUITE_P(Directions, HiDpiScrollTest,
                         ::testing::Values(ScrollCase{"Up", 0, -16}, ScrollCase{"Down", 0, 48},
                                           ScrollCase{"Left", -7, 0},
                                           ScrollCase{"UpAndRight", 5, -33}),
                         [](const auto& info) { return std::string(info.param.name); });

// The strip the pixels left is what is to be painted, in the program's pixels.
TEST_F(HiDpiTest, ScrollingLeavesTheUncoveredStripToPaint) {
    HWND hwnd = window(300, 200);
    QSize size = clientSize(hwnd);
    ScrollWindow(hwnd, 0, -16, nullptr, nullptr);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    if (kWhole) {
        EXPECT_EQ(ps.rcPaint.top, size.height() - 16);
    } else {
        // a fractional ratio moves no pixels: all of it is painted again
        EXPECT_EQ(ps.rcPaint.top, 0);
    }
    EXPECT_EQ(ps.rcPaint.left, 0);
    EXPECT_EQ(ps.rcPaint.right, size.width());
    EXPECT_EQ(ps.rcPaint.bottom, size.height());
    EndPaint(hwnd, &ps);
}

#if X10_TEST_WHOLE_RATIO
// ---------------------------------------------------------------------------
// Icons: the test icon DOT has a picture of 32 and one of 64 pixels; only the
// larger has a checkerboard of single pixels in its square, blue at even
// x + y, white at odd (at 4 ... 11, 52 ... 59 of the 64).

HINSTANCE inst() {
    return reinterpret_cast<HINSTANCE>(1);
}

TEST_F(HiDpiTest, AnIconIsDrawnFromItsPictureForTheScreen) {
    HWND hwnd = window();
    HICON icon = LoadIcon(inst(), "DOT");
    ASSERT_NE(icon, nullptr);
    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kBlack);
    SetTextColor(hdc, kBlack);
    std::string wide(60, 'M');
    for (int y = 0; y < 240; y += 10) {
        TextOut(hdc, 0, y, wide.c_str(), static_cast<int>(wide.size()));  // a black ground
    }
    EXPECT_TRUE(DrawIcon(hdc, 40, 50, icon));
    ReleaseDC(hwnd, hdc);
    QImage image = pixels(backing(hwnd));
    int blue = 0;
    int white = 0;
    for (int y = 52; y < 60; ++y) {
        for (int x = 4; x < 12; ++x) {
            COLORREF c = pixelAt(image, 80 + x, 100 + y);
            EXPECT_EQ(c, (x + y) % 2 == 0 ? kBlue : kWhite) << x << "," << y;
            blue += c == kBlue;
            white += c == kWhite;
        }
    }
    EXPECT_EQ(blue, 32);
    EXPECT_EQ(white, 32);
    EXPECT_EQ(pixelAt(image, 80 + 32, 100 + 32), kRed);    // the disc
    EXPECT_EQ(pixelAt(image, 80 + 1, 100 + 1), kBlack);    // transparent there
    EXPECT_EQ(pixelAt(image, 80 + 64, 100 + 32), kBlack);  // the icon is 32 wide
    EXPECT_EQ(pixelAt(image, 80 + 63, 100 + 63), kBlack);
    // The disc's edge steps by single pixels: blocks of 2 x 2 that mix colours.
    EXPECT_GT(mixedBlocks(image, QRect(80, 100, 64, 48)), 20);
}

// An icon control and a message box show the icon from the picture for the
// screen, 32 x 32 of the program's pixels.
TEST_F(HiDpiTest, DialogsShowTheIconsAtTheScreensPixels) {
    HWND owner = window();
    bool checked = false;
    platform::testing::setDialogHandler([&](HWND hDlg, const std::string&) {
        EndDialog(hDlg, IDOK);  // once this handler returns
        auto* l = qobject_cast<QLabel*>(controlWidget(GetDlgItem(hDlg, kIdIcon)));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->size(), QSize(32, 32));
        QImage shown = l->pixmap().toImage();
        EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), 2.0);
        ASSERT_EQ(shown.size(), QSize(64, 64));
        EXPECT_EQ(pixelAt(shown, 4, 52), kBlue);
        EXPECT_EQ(pixelAt(shown, 5, 52), kWhite);
        checked = true;
    });
    DialogBox(inst(), "PICK", owner, [](HWND, UINT msg, WPARAM, LPARAM) -> BOOL {
        return msg == WM_INITDIALOG ? TRUE : FALSE;
    });
    EXPECT_TRUE(checked);

    // The box's icon is the style's, drawn for 64 pixels (as sharp as the
    // style has it: here its largest picture is of 32).
    QImage boxIcon;
    platform::testing::setMessageBoxHandler([&](const platform::testing::MessageBoxCall&) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QLabel* l : top->findChildren<QLabel*>()) {
                if (!l->pixmap().isNull() && top->isVisible()) {
                    boxIcon = l->pixmap().toImage();
                }
            }
        }
        return IDOK;
    });
    MessageBox(owner, "Scaled", "Box", MB_OK | MB_ICONHAND);
    EXPECT_DOUBLE_EQ(boxIcon.devicePixelRatio(), 2.0);
    EXPECT_EQ(boxIcon.size(), QSize(64, 64));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts: the screen's scale is read once.
    setenv("QT_SCALE_FACTOR", X10_TEST_SCALE_TEXT, 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

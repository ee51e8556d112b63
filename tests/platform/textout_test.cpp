// Text output and the cache behind it: TextOut draws exactly what Qt's own
// drawText draws in the font selected, whether the line was laid out
// before or not; a line laid out in one font is never drawn in another;
// the colours are those of the call; the cache stays within its bound and
// keeps the lines in use. The painter a context keeps between calls leaves
// every drawing call in its order and follows the window's pixels.
#include <QFontMetrics>
#include <QPainter>
#include <QStringDecoder>
#include <cstring>
#include <string>
#include <vector>

#include "fonts.h"
#include "platform_test.h"
#include "window.h"

using namespace platformtest;

namespace {

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kYellow = RGB(255, 255, 0);

LOGFONT face(const char* name, int height, int weight = 0, bool italic = false,
             bool underline = false) {
    LOGFONT lf{};
    lf.lfHeight = static_cast<int16_t>(height);
    lf.lfWeight = static_cast<int16_t>(weight);
    lf.lfItalic = italic ? 1 : 0;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfPitchAndFamily = FF_SWISS;
    std::strncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
    return lf;
}

QColor qcolor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

class TextOutTest : public PlatformTest {
  protected:
    HWND window() {
        HWND hwnd = makeShownWindow("Recorder", 0, WS_OVERLAPPEDWINDOW, 600, 300);
        drain();
        return hwnd;
    }
    static QImage client(HWND hwnd) {
        return platform::testing::grabClient(hwnd).convertToFormat(QImage::Format_RGB32);
    }
    // What Qt's drawText draws for a TextOut call: the cell, as wide as Qt
    // measures the text, in the background colour when opaque, then the
    // text in the text colour with its baseline at the font's ascent.
    static void reference(QImage& image, HFONT hfont, int x, int y, const std::string& bytes,
                          COLORREF text, COLORREF background, bool opaque,
                          const QRegion& clip = QRegion()) {
        QFont font = platform::detail::fontOf(hfont);
        QFontMetrics fm(font);
        // The program's text is UTF-8 where it is valid UTF-8, else Latin-1.
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString s = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (utf8.hasError()) {
            s = QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
        }
        QPainter p(&image);
        if (!clip.isEmpty()) {
            p.setClipRegion(clip);
        }
        if (opaque) {
            p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.ascent() + fm.descent()),
                       qcolor(background));
        }
        p.setFont(font);
        p.setPen(qcolor(text));
        p.drawText(QPoint(x, y + fm.ascent()), s);
    }
    // Where the window's pixels are: a call that made the window's image
    // copy them would move them.
    static const uchar* backingPixels(HWND hwnd) {
        return platform::detail::findWindow(hwnd)->backing.constBits();
    }
    // The columns of a row band that hold the background colour, from the
    // first to the last.
    static int bandWidth(const QImage& image, int top, int height, COLORREF color) {
        int first = -1;
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = top; y < top + height; ++y) {
                if (pixelAt(image, x, y) == color) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        return first < 0 ? 0 : last - first + 1;
    }
};

struct LineCase {
    const char* what;
    std::string bytes;
    // Qt itself does not draw combining marks the same from one drawText to
    // the next (the first drawing of a mark in a font sits a pixel off), so
    // for them only the cell is compared.
    bool exact = true;
};

// Lines of every kind TextOut meets: those it keeps laid out, and those it
// shapes at each call (combining marks, a soft hyphen at the end, a tab, a
// character beyond the 16-bit range, a line too long to keep).
const std::vector<LineCase>& lines() {
    static const std::vector<LineCase> all = {
        {"monitor line", "10000 Tue Dec 22 05:46:44 House M, Unit(8,16), Off"},
        {"kerning pairs", "AVATAR Te To Wa LT Yo fi ffl"},
        {"punctuation", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
        {"Latin-1 bytes", "caf\xe9 na\xefve \xc5ngstr\xf6m \xb1\xb0"},
        {"UTF-8 accents", "\xc3\xa9t\xc3\xa9 \xc3\xbc\xc3\xb1\xc3\xaf \xe2\x82\xac 5"},
        {"right to left", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc 12"},
        {"leading and trailing spaces", "  spaced  "},
        {"combining marks", "e\xcc\x81 o\xcc\x88 a\xcc\x85 u\xcc\x8b", false},
        {"soft hyphen at the end", "hyphen\xc2\xad"},
        {"tab", "col\tumn"},
        {"beyond 16 bits", "smile \xf0\x9f\x98\x80 ok"},
        {"ink beyond the cell", "The jury_ of __"},
        {"single letter", "M"},
        {"nothing", ""},
        {"too long to keep", std::string(600, 'W')},
    };
    return all;
}

// Each line, in each font, drawn twice (laid out, then from the cache), in
// opaque and transparent mode, at a column left of the client area as a
// scrolled view draws it, is exactly Qt's drawText.
TEST_F(TextOutTest, EveryLineInEveryFontIsWhatDrawTextDraws) {
    HWND hwnd = window();
    std::vector<LOGFONT> faces = {
        face("Helv", 10),    face("Helv", 16, FW_BOLD),        face("Tms Rmn", 12, 0, true),
        face("Courier", 14), face("Helv", 12, 0, false, true),  // underlined
        face("Helv", -20),
    };
    for (size_t f = 0; f <= faces.size(); ++f) {
        for (const LineCase& line : lines()) {
            for (bool opaque : {true, false}) {
                SCOPED_TRACE(std::string(line.what) + ", font " + std::to_string(f) +
                             (opaque ? ", opaque" : ", transparent"));
                HDC hdc = GetDC(hwnd);
                // The last round draws in the system font, selected by none.
                HFONT font = f < faces.size() ? CreateFontIndirect(&faces[f]) : nullptr;
                HGDIOBJ old = font ? SelectObject(hdc, font) : nullptr;
                HFONT drawn = font ? font : platform::detail::systemFontHandle();
                SetTextColor(hdc, kBlue);
                SetBkColor(hdc, kYellow);
                SetBkMode(hdc, opaque ? OPAQUE : TRANSPARENT);
                QImage expected = client(hwnd);
                int n = static_cast<int>(line.bytes.size());
                TextOut(hdc, 4, 10, line.bytes.c_str(), n);
                TextOut(hdc, -7, 60, line.bytes.c_str(), n);
                TextOut(hdc, 4, 110, line.bytes.c_str(), -1);
                reference(expected, drawn, 4, 10, line.bytes, kBlue, kYellow, opaque);
                reference(expected, drawn, -7, 60, line.bytes, kBlue, kYellow, opaque);
                reference(expected, drawn, 4, 110, line.bytes, kBlue, kYellow, opaque);
                QImage shown = client(hwnd);
                if (line.exact) {
                    EXPECT_TRUE(shown == expected);
                } else if (opaque) {
                    TEXTMETRIC tm;
                    GetTextMetrics(hdc, &tm);
                    for (int y : {10, 110}) {
                        EXPECT_EQ(bandWidth(shown, y, tm.tmHeight, kYellow),
                                  bandWidth(expected, y, tm.tmHeight, kYellow));
                    }
                }
                if (old) {
                    SelectObject(hdc, old);
                }
                if (font) {
                    DeleteObject(font);
                }
                ReleaseDC(hwnd, hdc);
            }
        }
    }
}

// TextOut draws as many bytes as it is told, the same bytes told apart by
// their count, from the cache as when first laid out.
TEST_F(TextOutTest, TheCountSaysHowManyBytesAreDrawn) {
    HWND hwnd = window();
    const char* text = "Hello world, and more";
    QImage expected = client(hwnd);
    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kYellow);
    int counts[] = {5, 11, 5, -1, 11};
    for (int i = 0; i < 5; ++i) {
        TextOut(hdc, 5, 5 + 30 * i, text, counts[i]);
        std::string drawn = counts[i] < 0 ? std::string(text) : std::string(text, counts[i]);
        reference(expected, platform::detail::systemFontHandle(), 5, 5 + 30 * i, drawn, kBlack,
                  kYellow, true);
    }
    ReleaseDC(hwnd, hdc);
    EXPECT_TRUE(client(hwnd) == expected);
}

// In a paint context the line is clipped to the update region, from the
// cache as when first laid out.
TEST_F(TextOutTest, APaintContextClipsALineToTheUpdateRegion) {
    HWND hwnd = window();
    RECT a{30, 0, 90, 300};
    RECT b{140, 20, 200, 26};
    // Its first letter reaches a pixel left of the cell, outside the region.
    std::string text = "The clipped line of text drawn across the update region";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "laid out" : "from the cache");
        InvalidateRect(hwnd, &a, FALSE);
        InvalidateRect(hwnd, &b, FALSE);
        QImage expected = client(hwnd);
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        SetBkColor(hdc, kRed);
        TextOut(hdc, 30, 18 + round * 40, text.c_str(), static_cast<int>(text.size()));
        EndPaint(hwnd, &ps);
        QRegion clip = QRegion(30, 0, 60, 300) | QRegion(140, 20, 60, 6);
        reference(expected, platform::detail::systemFontHandle(), 30, 18 + round * 40, text, kBlack,
                  kRed, true, clip);
        QImage shown = client(hwnd);
        EXPECT_TRUE(shown == expected);
        EXPECT_EQ(pixelAt(shown, 100, 20 + round * 40), kWhite);  // outside the region
        EXPECT_EQ(pixelAt(shown, 31, 19 + round * 40), kRed);
    }
}

// The same words in two fonts, one after the other on one context with
// SelectObject between, and on two contexts at once: each in its own font,
// as wide as that font makes them.
TEST_F(TextOutTest, TheSameWordsInAnotherFontAreLaidOutInThatFont) {
    HWND hwnd = window();
    LOGFONT small = face("Helv", 10);
    LOGFONT large = face("Helv", 20);
    LOGFONT bold = face("Helv", 10, FW_BOLD);
    HFONT fSmall = CreateFontIndirect(&small);
    HFONT fLarge = CreateFontIndirect(&large);
    HFONT fBold = CreateFontIndirect(&bold);
    const std::string words = "Same words";
    const int n = static_cast<int>(words.size());
    QImage expected = client(hwnd);

    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kRed);
    HGDIOBJ old = SelectObject(hdc, fSmall);
    TextOut(hdc, 5, 5, words.c_str(), n);
    SelectObject(hdc, fLarge);
    TextOut(hdc, 5, 40, words.c_str(), n);
    SelectObject(hdc, fBold);
    TextOut(hdc, 5, 80, words.c_str(), n);
    HDC other = GetDC(hwnd);
    SetBkColor(other, kRed);
    HGDIOBJ otherOld = SelectObject(other, fSmall);
    TextOut(other, 5, 120, words.c_str(), n);
    TextOut(hdc, 5, 160, words.c_str(), n);  // still bold
    SelectObject(other, otherOld);
    ReleaseDC(hwnd, other);
    SelectObject(hdc, old);
    ReleaseDC(hwnd, hdc);

    for (auto [font, y] :
         {std::pair{fSmall, 5}, {fLarge, 40}, {fBold, 80}, {fSmall, 120}, {fBold, 160}}) {
        reference(expected, font, 5, y, words, kBlack, kRed, true);
    }
    QImage shown = client(hwnd);
    EXPECT_TRUE(shown == expected);
    TEXTMETRIC smallTm{};
    TEXTMETRIC largeTm{};
    HDC probe = GetDC(nullptr);
    SelectObject(probe, fSmall);
    GetTextMetrics(probe, &smallTm);
    SelectObject(probe, fLarge);
    GetTextMetrics(probe, &largeTm);
    int smallWidth = bandWidth(shown, 5, smallTm.tmHeight, kRed);
    int largeWidth = bandWidth(shown, 40, largeTm.tmHeight, kRed);
    int boldWidth = bandWidth(shown, 80, smallTm.tmHeight, kRed);
    SelectObject(probe, fSmall);
    EXPECT_EQ(smallWidth, LOWORD(GetTextExtent(probe, words.c_str(), n)));
    SelectObject(probe, fLarge);
    EXPECT_EQ(largeWidth, LOWORD(GetTextExtent(probe, words.c_str(), n)));
    EXPECT_GT(largeWidth, smallWidth + 20);
    EXPECT_GT(boldWidth, smallWidth);
    EXPECT_EQ(bandWidth(shown, 120, smallTm.tmHeight, kRed), smallWidth);
    EXPECT_EQ(bandWidth(shown, 160, smallTm.tmHeight, kRed), boldWidth);
    ReleaseDC(nullptr, probe);
    DeleteObject(fSmall);
    DeleteObject(fLarge);
    DeleteObject(fBold);
}

// A line drawn again from the cache takes the colours of the new call,
// colours changed back and forth included.
TEST_F(TextOutTest, ALineFromTheCacheTakesTheColoursOfTheCall) {
    HWND hwnd = window();
    const char* text = "Colours";
    HDC hdc = GetDC(hwnd);
    int width = LOWORD(GetTextExtent(hdc, text, 7));
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    struct Colours {
        COLORREF text;
        COLORREF background;
        COLORREF absent;
    };
    const Colours rounds[] = {{kRed, kWhite, kBlue},
                              {kBlue, kYellow, kRed},
                              {kRed, kWhite, kBlue},
                              {kBlue, kYellow, kRed},
                              {kBlue, kWhite, kRed}};
    for (int i = 0; i < 5; ++i) {
        SetTextColor(hdc, rounds[i].text);
        SetBkColor(hdc, rounds[i].background);
        TextOut(hdc, 10, 10 + 30 * i, text, 7);
    }
    EXPECT_EQ(platform::testing::textCacheCounts().hits, 4);  // laid out once
    ReleaseDC(hwnd, hdc);
    QImage shown = client(hwnd);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        QRect cell(10, 10 + 30 * i, width, tm.tmHeight);
        EXPECT_GT(countColor(shown, cell, rounds[i].text), 4);
        EXPECT_EQ(countColor(shown, cell, rounds[i].absent), 0);
        EXPECT_EQ(pixelAt(shown, cell.left(), cell.top()), rounds[i].background);
        EXPECT_EQ(pixelAt(shown, cell.right(), cell.bottom()), rounds[i].background);
        EXPECT_EQ(pixelAt(shown, cell.right() + 1, cell.top()), kWhite);
    }
}

// A window that makes its font anew for each paint, from the same LOGFONT,
// draws its lines from the cache from the second paint on.
TEST_F(TextOutTest, AFontMadeAgainFromTheSameLogfontFindsItsLines) {
    HWND hwnd = window();
    LOGFONT lf = face("Helv", 10);
    const char* rows[] = {"first row", "second row", "third row"};
    for (int paint = 0; paint < 3; ++paint) {
        auto before = platform::testing::textCacheCounts();
        InvalidateRect(hwnd, nullptr, TRUE);
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        HFONT font = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(hdc, font);
        for (int r = 0; r < 3; ++r) {
            TextOut(hdc, 5, 5 + 12 * r, rows[r], lstrlen(rows[r]));
        }
        SelectObject(hdc, old);
        DeleteObject(font);
        EndPaint(hwnd, &ps);
        auto after = platform::testing::textCacheCounts();
        EXPECT_EQ(after.misses - before.misses, paint == 0 ? 3 : 0) << "paint " << paint;
        EXPECT_EQ(after.hits - before.hits, paint == 0 ? 0 : 3) << "paint " << paint;
    }
}

// TextOut, DrawIcon and DrawText on one context, and TextOut on another
// context of the same window, each draw over what was drawn before them,
// in the order called.
TEST_F(TextOutTest, DrawingCallsOnAWindowKeepTheirOrder) {
    HWND hwnd = window();
    const COLORREF kGreen = RGB(0, 255, 0);
    std::string wide(40, 'M');
    int n = static_cast<int>(wide.size());
    HICON icon = LoadIcon(reinterpret_cast<HINSTANCE>(1), "DOT");
    ASSERT_NE(icon, nullptr);
    const uchar* pixels = backingPixels(hwnd);
    HDC hdc = GetDC(hwnd);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    SetTextColor(hdc, kGreen);
    SetBkColor(hdc, kGreen);
    TextOut(hdc, 0, 10, wide.c_str(), n);  // rows 10 .. 10 + height
    DrawIcon(hdc, 40, 0, icon);            // over it
    SetBkColor(hdc, kYellow);
    SetTextColor(hdc, kYellow);
    TextOut(hdc, 0, 20, wide.c_str(), n);  // over the icon's lower part
    RECT box{100, 0, 300, 60};
    SetBkColor(hdc, kBlue);
    SetTextColor(hdc, kBlue);
    DrawText(hdc, wide.c_str(), n, &box, DT_SINGLELINE);  // over both lines, from x = 100
    HDC other = GetDC(hwnd);
    SetBkColor(other, kRed);
    SetTextColor(other, kRed);
    TextOut(other, 200, 0, wide.c_str(), n);  // over the DrawText
    SetBkColor(hdc, kBlack);
    SetTextColor(hdc, kBlack);
    TextOut(hdc, 250, 5, wide.c_str(), n);  // over that, from the first context again
    ReleaseDC(hwnd, other);
    ReleaseDC(hwnd, hdc);
    QImage shown = client(hwnd);
    EXPECT_EQ(pixels, backingPixels(hwnd));          // drawn in place, never copied
    EXPECT_EQ(pixelAt(shown, 40 + 16, 16), kRed);    // the icon over the first line
    EXPECT_EQ(pixelAt(shown, 40 + 3, 27), kYellow);  // the second line over the icon
    EXPECT_EQ(pixelAt(shown, 40, 0), kWhite);        // the icon's clear corner
    EXPECT_EQ(pixelAt(shown, 20, 12), kGreen);
    EXPECT_EQ(pixelAt(shown, 150, 2), kBlue);
    EXPECT_EQ(pixelAt(shown, 150, 20 + tm.tmHeight - 1), kYellow);  // below the DrawText line
    EXPECT_EQ(pixelAt(shown, 220, 2), kRed);
    EXPECT_EQ(pixelAt(shown, 270, 7), kBlack);
}

// A context that drew before keeps drawing on the window as it is now:
// after a scroll, a paint of the window by another context, a new size
// that gives the window new pixels; and it draws nowhere, without harm,
// once the window is gone.
TEST_F(TextOutTest, AContextDrawsOnTheWindowAsItIsNow) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    SetBkColor(hdc, kRed);
    TEXTMETRIC tm;
    GetTextMetrics(hdc, &tm);
    const char* text = "Still drawn";
    const uchar* pixels = backingPixels(hwnd);
    TextOut(hdc, 10, 10, text, lstrlen(text));
    ScrollWindow(hwnd, 0, 40, nullptr, nullptr);
    QImage shown = client(hwnd);
    EXPECT_EQ(pixelAt(shown, 10, 50), kRed);  // scrolled down
    SetBkColor(hdc, kBlue);
    TextOut(hdc, 10, 100, text, lstrlen(text));
    EXPECT_EQ(pixelAt(client(hwnd), 10, 100), kBlue);

    InvalidateRect(hwnd, nullptr, TRUE);
    PAINTSTRUCT ps;
    HDC paint = BeginPaint(hwnd, &ps);
    SetBkColor(paint, kYellow);
    TextOut(paint, 10, 150, text, lstrlen(text));
    EndPaint(hwnd, &ps);
    shown = client(hwnd);
    EXPECT_EQ(pixelAt(shown, 10, 100), kWhite);  // erased
    EXPECT_EQ(pixelAt(shown, 10, 150), kYellow);
    SetBkColor(hdc, kRed);
    TextOut(hdc, 10, 200, text, lstrlen(text));
    shown = client(hwnd);
    EXPECT_EQ(pixelAt(shown, 10, 200), kRed);
    EXPECT_EQ(pixelAt(shown, 10, 150), kYellow);
    EXPECT_EQ(pixels, backingPixels(hwnd));  // drawn in place, never copied

    MoveWindow(hwnd, 0, 0, 700, 400, TRUE);
    drain();
    RECT r;
    GetClientRect(hwnd, &r);
    ASSERT_GT(r.right, 620);
    SetBkColor(hdc, kBlue);
    TextOut(hdc, 610, 10, text, lstrlen(text));  // beyond the old width
    TextOut(hdc, 10, 10, text, lstrlen(text));
    shown = client(hwnd);
    EXPECT_EQ(pixelAt(shown, 610, 10), kBlue);
    EXPECT_EQ(pixelAt(shown, 10, 10), kBlue);
    EXPECT_EQ(pixelAt(shown, 10, 10 + tm.tmHeight), kWhite);

    DestroyWindow(hwnd);
    drain();
    EXPECT_TRUE(TextOut(hdc, 10, 10, text, lstrlen(text)));
    EXPECT_EQ(ReleaseDC(hwnd, hdc), 1);
}

// Fonts that differ in one thing only are different fonts, however many
// were made before from the other description.
struct FontVariant {
    const char* what;
    LOGFONT lf;
    friend void PrintTo(const FontVariant& v, std::ostream* os) { *os << v.what; }
};

class FontVariantTest : public TextOutTest, public ::testing::WithParamInterface<FontVariant> {};

TEST_P(FontVariantTest, FontsDifferingInOneThingAreNotTheSame) {
    LOGFONT plain = face("Helv", 16);
    auto metrics = [](const LOGFONT& lf) {
        HDC hdc = GetDC(nullptr);
        HFONT font = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(hdc, font);
        TEXTMETRIC tm{};
        GetTextMetrics(hdc, &tm);
        DWORD extent = GetTextExtent(hdc, "Wide words", 10);
        SelectObject(hdc, old);
        DeleteObject(font);
        ReleaseDC(nullptr, hdc);
        return std::pair{tm, extent};
    };
    auto [p, pExtent] = metrics(plain);
    auto [v, vExtent] = metrics(GetParam().lf);
    auto [again, againExtent] = metrics(plain);
    bool differs = p.tmHeight != v.tmHeight || p.tmWeight != v.tmWeight ||
                   p.tmItalic != v.tmItalic || p.tmUnderlined != v.tmUnderlined ||
                   p.tmStruckOut != v.tmStruckOut || p.tmPitchAndFamily != v.tmPitchAndFamily ||
                   pExtent != vExtent;
    EXPECT_TRUE(differs);
    EXPECT_EQ(again.tmHeight, p.tmHeight);
    EXPECT_EQ(again.tmWeight, p.tmWeight);
    EXPECT_EQ(again.tmUnderlined, p.tmUnderlined);
    EXPECT_EQ(againExtent, pExtent);
}

LOGFONT struckOut() {
    LOGFONT lf = face("Helv", 16);
    lf.lfStrikeOut = 1;
    return lf;
}

INSTANTIATE_TEST_SUITE_P(Variants, FontVariantTest,
                         ::testing::Values(FontVariant{"height", face("Helv", 20)},
                                           FontVariant{"em height", face("Helv", -16)},
                                           FontVariant{"weight", face("Helv", 16, FW_BOLD)},
                                           FontVariant{"italic", face("Helv", 16, 0, true)},
                                           FontVariant{"underline",
                                                       face("Helv", 16, 0, false, true)},
                                           FontVariant{"strike out", struckOut()},
                                           FontVariant{"serif face", face("Tms Rmn", 16)},
                                           FontVariant{"fixed face", face("Courier", 16)}),
                         [](const auto& info) { return caseName(info.param.what); });

// Ten thousand different lines leave the cache at its bound, and there it
// stays; a line drawn again and again among them is never laid out again.
TEST_F(TextOutTest, TheCacheStaysWithinItsBoundAndKeepsTheLinesInUse) {
    HWND hwnd = window();
    HDC hdc = GetDC(hwnd);
    const char* kept = "The line drawn again and again";
    TextOut(hdc, 0, 0, kept, lstrlen(kept));
    // A line too long to keep is drawn, not kept.
    std::string longLine(2000, 'x');
    TextOut(hdc, 0, 60, longLine.c_str(), static_cast<int>(longLine.size()));
    EXPECT_EQ(platform::testing::textCacheCounts().entries, 1);
    auto drawKept = [&] {
        long hits = platform::testing::textCacheCounts().hits;
        TextOut(hdc, 0, 0, kept, lstrlen(kept));
        return platform::testing::textCacheCounts().hits == hits + 1;
    };
    int keptMissed = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string line = "Line " + std::to_string(i) + " of many";
        TextOut(hdc, 0, 20, line.c_str(), static_cast<int>(line.size()));
        if (i % 50 == 0 && !drawKept()) {
            keptMissed++;
        }
    }
    auto counts = platform::testing::textCacheCounts();
    EXPECT_EQ(keptMissed, 0);
    EXPECT_GT(counts.entries, 100);
    EXPECT_LE(counts.entries, 256);

    for (int i = 0; i < 10000; ++i) {
        std::string line = "Another line " + std::to_string(i);
        TextOut(hdc, 0, 40, line.c_str(), static_cast<int>(line.size()));
    }
    EXPECT_EQ(platform::testing::textCacheCounts().entries, counts.entries);
    // Lines drawn twice each keep their drawn cells, of lines from a few
    // letters to twice the window's width: 8 MB at most.
    for (int i = 0; i < 2000; ++i) {
        std::string line = std::to_string(i) + std::string(static_cast<size_t>(i % 200), 'w');
        for (int twice = 0; twice < 2; ++twice) {
            TextOut(hdc, 0, 80, line.c_str(), static_cast<int>(line.size()));
        }
    }
    counts = platform::testing::textCacheCounts();
    EXPECT_GT(counts.cellBytes, 256 * 1024);
    EXPECT_LE(counts.cellBytes, 8 * 1024 * 1024);
    ReleaseDC(hwnd, hdc);
    platform::testing::reset();
    EXPECT_EQ(platform::testing::textCacheCounts().entries, 0);
}

}  // namespace

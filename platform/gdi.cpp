// Drawing: fonts and their metrics, text and icons on a device context,
// the system colours and metrics, rectangle helpers.
#include <QApplication>
#include <QFontMetrics>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "internal.h"

namespace platform::detail {

namespace {

// The system font: what dialogs, menus, message boxes and a fresh device
// context use, and what the dialog base units come from.
constexpr int kSystemFontPixels = 13;
// CreateFontIndirect reduces each request to one of these three faces through familyName. Where a
// face is not installed, the style hint set beside it steers Qt's substitute.
const char* const kSans = "DejaVu Sans";
const char* const kSerif = "DejaVu Serif";
const char* const kMono = "DejaVu Sans Mono";

// What an HFONT stands for. The family is kept beside the QFont because metricsOf has to put it
// into tmPitchAndFamily, and a QFont does not carry the FF_ value.
struct FontObject {
    QFont font;
    BYTE family = FF_SWISS;
    // Set for the shared system font alone; DeleteObject then reports success but leaves the entry
    // in the table.
    bool stock = false;
};

// The table owns the fonts: they enter by CreateFontIndirect or systemFontHandle and leave by
// DeleteObject or resetGdi. Being a local static, it is built on first use and does not depend on
// the order in which globals are initialised.
HandleTable<FontObject>& fonts() {
    static HandleTable<FontObject> table;
    return table;
}

// Returned by reference so that systemFontHandle can store the handle it makes.
HFONT& stockFont() {
    static HFONT h = nullptr;
    return h;
}

// A Windows-3.0-like palette.
constexpr std::array<COLORREF, COLOR_BTNTEXT + 1> kDefaultColors = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(192, 192, 192),  // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(255, 255, 232),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
};

// The live colours, a copy of the defaults that SetSysColors changes and resetGdi overwrites.
// Indexes are not checked here; callers keep them within 0 to COLOR_BTNTEXT.
std::array<COLORREF, COLOR_BTNTEXT + 1>& colors() {
    static std::array<COLORREF, COLOR_BTNTEXT + 1> c = kDefaultColors;
    return c;
}

// A null pointer gives an empty string. The cast to unsigned char is needed because std::tolower
// is undefined for negative values, which a plain char above 0x7F may have.
std::string lowerCase(const char* s) {
    std::string out;
    for (; s != nullptr && *s != '\0'; ++s) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    }
    return out;
}

// The family a face name stands for. Every face the program may ask for by
// a Windows name is the system's sans serif unless it names a serif or a
// fixed-pitch face.
BYTE familyOf(const LOGFONT& lf) {
    // Whole names are compared, whatever their case: "Courier New" matches, "Courier New Bold"
    // does not and ends up as FF_SWISS.
    std::string face = lowerCase(lf.lfFaceName);
    if (face == "courier" || face == "courier new" || face == "fixedsys" || face == "terminal") {
        return FF_MODERN;
    }
    if (face == "tms rmn" || face == "times new roman" || face == "times" || face == "roman") {
        return FF_ROMAN;
    }
    // Pitch and family count only when no face is named; an unknown name that asks for a fixed
    // pitch still gets the sans serif.
    if (face.empty()) {
        // The high four bits hold the family, the low two the pitch. Roman is tested first, so a
        // blank face asking for both FF_ROMAN and FIXED_PITCH becomes the serif.
        BYTE family = lf.lfPitchAndFamily & 0xF0;
        if (family == FF_ROMAN) {
            return FF_ROMAN;
        }
        if (family == FF_MODERN || (lf.lfPitchAndFamily & 0x03) == FIXED_PITCH) {
            return FF_MODERN;
        }
    }
    return FF_SWISS;
}

const char* familyName(BYTE family) {
    switch (family) {
        case FF_ROMAN:
            return kSerif;
        case FF_MODERN:
            return kMono;
        default:
            return kSans;
    }
}

// Leading is left out. Text output, extents and tmHeight use this same sum, so a font fitted by
// pixelSizeForCell measures the same everywhere.
int cellHeight(const QFont& f) {
    QFontMetrics fm(f);
    return fm.ascent() + fm.descent();
}

// The pixel size whose character cell is the given height, or the largest
// below it; the smallest size when none is that small.
int pixelSizeForCell(QFont f, int cell) {
    // A search may measure many sizes, so the result is kept per font and cell height. The key is
    // taken before the loop changes f, which is a copy of the caller's font.
    static std::map<std::pair<QString, int>, int> cache;
    auto key = std::make_pair(f.key(), cell);
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    int best = 1;
    // Used as a flag: -1 until some size has fitted, 0 afterwards.
    int bestDiff = -1;
    // Sizes are tried upwards until one is too tall. For a cell of 16, if 13 pixels give a height
    // of 15 and 14 give 17, the loop stops at 14 and the answer is 13.
    for (int px = 1; px <= cell * 2 + 2; ++px) {
        f.setPixelSize(px);
        int h = cellHeight(f);
        if (h <= cell) {
            best = px;  // grows with px: the last that fits is the closest
            bestDiff = 0;
        } else if (bestDiff < 0) {
            best = px;  // nothing fits: the first size is the nearest
            bestDiff = h - cell;
            break;
        } else {
            // Ending here relies on the cell height not shrinking as the pixel size grows.
            break;
        }
    }
    cache[key] = best;
    return best;
}

// A handle the table does not hold, such as that of a deleted font, yields the system font.
// systemFontHandle makes that font if need be, so the second lookup has an entry to find. The
// reference points into the table and must not be kept past a deletion.
const FontObject& fontObject(HFONT font) {
    if (const FontObject* f = fonts().find(font)) {
        return *f;
    }
    return *fonts().find(systemFontHandle());
}

// Computed once per distinct font, since the loop over the character set is slow. The key can do
// without the family because each of the three families has its own face name. Map entries do not
// move and none is erased, so the returned reference stays good.
const TEXTMETRIC& metricsOf(const FontObject& f) {
    static std::map<QString, TEXTMETRIC> cache;
    QString key = f.font.key();
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    QFontMetrics fm(f.font);
    // QFontInfo describes the font Qt really matched, not the one requested, so the pixel size and
    // pitch below are right even for a substitute.
    QFontInfo info(f.font);
    TEXTMETRIC tm{};
    int height = fm.ascent() + fm.descent();
    tm.tmHeight = static_cast<int16_t>(height);
    tm.tmAscent = static_cast<int16_t>(fm.ascent());
    tm.tmDescent = static_cast<int16_t>(fm.descent());
    // The part of the cell above the em height: a cell of 15 for a 13 pixel font gives 2. It is
    // held at zero where the cell is smaller than the em.
    tm.tmInternalLeading = static_cast<int16_t>(std::max(0, height - info.pixelSize()));
    tm.tmExternalLeading = static_cast<int16_t>(std::max(0, fm.leading()));
    int average = fm.averageCharWidth();
    tm.tmAveCharWidth = static_cast<int16_t>(average > 0 ? average : fm.horizontalAdvance('x'));
    // The widest character of the font's character set.
    int widest = 0;
    for (int c = 0x20; c <= 0xFF; ++c) {
        // 0x7F to 0x9F are control codes without a glyph of their own; a placeholder's width would
        // spoil the maximum.
        if (c >= 0x7F && c < 0xA0) {
            continue;
        }
        widest = std::max(widest, fm.horizontalAdvance(QChar(c)));
    }
    tm.tmMaxCharWidth = static_cast<int16_t>(widest);
    tm.tmWeight = static_cast<int16_t>(f.font.weight());
    tm.tmItalic = f.font.italic() ? 1 : 0;
    tm.tmUnderlined = f.font.underline() ? 1 : 0;
    tm.tmStruckOut = f.font.strikeOut() ? 1 : 0;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x80;
    tm.tmBreakChar = 0x20;
    // Bit 0 set means variable pitch, as Windows has it.
    tm.tmPitchAndFamily = static_cast<BYTE>((info.fixedPitch() ? 0 : 1) | f.family);
    tm.tmCharSet = ANSI_CHARSET;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    return cache[key] = tm;
}

// Goes through fontObject, so a context without a valid font draws and measures with the system
// font.
QFont dcFont(const DeviceContext& dc) {
    return fontObject(dc.font).font;
}

// Text with its & mnemonic markers taken out; *underline is the index of
// the character to underline, or -1.
QString stripPrefix(const QString& text, int* underline) {
    // "Save &As" gives "Save As" with index 5, "A && B" gives "A & B" with -1, and a lone & at the
    // end is kept as text.
    QString out;
    *underline = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            // The index is the output length before the marked character is appended, so it refers
            // to the stripped text. Only the first marker counts; later ones are removed without
            // effect.
            if (text[i] != '&' && *underline < 0) {
                *underline = static_cast<int>(out.size());
            }
        }
        out += text[i];
    }
    return out;
}

// A RECT excludes its right and bottom edges, while a QRect built from two corners includes them,
// hence the -1. Left 0 and right 10 become columns 0 to 9, a width of 10.
QRect toQRect(const RECT& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// Common setup for a painter already open on the context's image. Only a paint context is limited
// to its clip region; others may draw on the whole image.
void prepare(QPainter& p, const DeviceContext& dc) {
    if (dc.paint) {
        p.setClipRegion(dc.clip);
    }
    p.setFont(dcFont(dc));
}

}  // namespace

QFont systemFont() {
    QFont f(kSans);
    f.setStyleHint(QFont::SansSerif);
    // A size in pixels, not points, keeps the text and the dialog units taken from it independent
    // of the screen's resolution setting.
    f.setPixelSize(kSystemFontPixels);
    return f;
}

HFONT systemFontHandle() {
    HFONT& h = stockFont();
    // True on the first call, and again should the entry have left the table; h refers to the
    // stored handle, so the assignment below is remembered.
    if (fonts().find(h) == nullptr) {
        auto f = std::make_unique<FontObject>();
        f->font = systemFont();
        f->family = FF_SWISS;
        f->stock = true;
        h = makeHandle<HFONT>(fonts().add(std::move(f)));
    }
    return h;
}

QColor toQColor(COLORREF c) {
    // A COLORREF keeps red in its lowest byte, the reverse of Qt's packed order, so the parts are
    // taken out one by one: 0x00800000 is a dark blue.
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QColor sysColor(int index) {
    return toQColor(GetSysColor(index));
}

// Either pointer may be null when the caller wants only the other unit.
void baseUnits(int* x, int* y) {
    const TEXTMETRIC& tm = metricsOf(fontObject(systemFontHandle()));
    if (x != nullptr) {
        // The average width of the letters, rounded, as Windows takes it for
        // dialogs: wide enough for the template's texts in a proportional font.
        QFontMetrics fm(systemFont());
        // The sum covers 52 letters, so dividing by 26 gives twice the average, and adding one
        // before halving rounds it. A sum of 390 gives 15 and then 8, for an average of 7.5.
        int letters = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        *x = (letters / 26 + 1) / 2;
    }
    if (y != nullptr) {
        *y = tm.tmHeight;
    }
}

void applyPalette() {
    // Without an application there is no palette to change; the colours stay in colors() until a
    // later call.
    if (qApp == nullptr) {
        return;
    }
    QPalette pal = QApplication::palette();
    // Active and inactive get the same colour, so widgets do not change their look when the window
    // loses the focus.
    auto set = [&pal](QPalette::ColorRole role, int index) {
        pal.setColor(QPalette::Active, role, sysColor(index));
        pal.setColor(QPalette::Inactive, role, sysColor(index));
    };
    set(QPalette::Window, COLOR_WINDOW);
    set(QPalette::WindowText, COLOR_WINDOWTEXT);
    set(QPalette::Base, COLOR_WINDOW);
    set(QPalette::Text, COLOR_WINDOWTEXT);
    set(QPalette::Button, COLOR_BTNFACE);
    set(QPalette::ButtonText, COLOR_BTNTEXT);
    set(QPalette::Highlight, COLOR_HIGHLIGHT);
    set(QPalette::HighlightedText, COLOR_HIGHLIGHTTEXT);
    set(QPalette::Dark, COLOR_BTNSHADOW);
    set(QPalette::Mid, COLOR_BTNSHADOW);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        pal.setColor(QPalette::Disabled, role, sysColor(COLOR_GRAYTEXT));
    }
    pal.setColor(QPalette::Disabled, QPalette::Window, sysColor(COLOR_WINDOW));
    pal.setColor(QPalette::Disabled, QPalette::Base, sysColor(COLOR_WINDOW));
    pal.setColor(QPalette::Disabled, QPalette::Button, sysColor(COLOR_BTNFACE));
    // Set once with all roles filled in, so widgets see a single palette change.
    QApplication::setPalette(pal);
}

// Returns to the default colours and drops every font but the system font. The stock handle is
// fetched before the loop so that there is one to compare with.
void resetGdi() {
    colors() = kDefaultColors;
    applyPalette();
    HFONT stock = systemFontHandle();
    for (uint16_t v : fonts().values()) {
        if (makeHandle<HFONT>(v) != stock) {
            fonts().take(makeHandle<HFONT>(v));
        }
    }
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------
// Fonts

HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (lf == nullptr) {
        return nullptr;
    }
    // Work on a copy: the caller's structure is const, and a face name that fills the whole array
    // has no terminator, which lowerCase needs to stop.
    LOGFONT copy = *lf;
    copy.lfFaceName[LF_FACESIZE - 1] = '\0';
    auto f = std::make_unique<FontObject>();
    f->family = familyOf(copy);
    QFont font(familyName(f->family));
    font.setStyleHint(f->family == FF_ROMAN    ? QFont::Serif
                      : f->family == FF_MODERN ? QFont::Monospace
                                               : QFont::SansSerif);
    int weight = copy.lfWeight == FW_DONTCARE ? FW_NORMAL : copy.lfWeight;
    // A weight of 1000 becomes 900 and one of 50 becomes 100; FW_DONTCARE has already been turned
    // into normal.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(copy.lfItalic != 0);
    font.setUnderline(copy.lfUnderline != 0);
    font.setStrikeOut(copy.lfStrikeOut != 0);
    // The size comes last because pixelSizeForCell measures the font with its weight and slant
    // already set. A height of 16 asks for a cell of at most 16 pixels, one of -16 for an em of
    // exactly 16.
    if (copy.lfHeight > 0) {
        font.setPixelSize(pixelSizeForCell(font, copy.lfHeight));  // the cell height
    } else if (copy.lfHeight < 0) {
        font.setPixelSize(-copy.lfHeight);  // the em height
    } else {
        font.setPixelSize(kSystemFontPixels);
    }
    f->font = font;
    return makeHandle<HFONT>(fonts().add(std::move(f)));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || obj == nullptr) {
        return nullptr;
    }
    auto asFont = reinterpret_cast<HFONT>(obj);
    // Handles carry no type, so the font table is asked first and the small numbers that stand for
    // brushes are tried after it.
    if (fonts().find(asFont) != nullptr) {
        // The context's own font may be unset or already deleted; the system font is returned
        // then, so the caller has a usable handle to select back.
        HFONT old = fonts().find(dc->font) ? dc->font : systemFontHandle();
        dc->font = asFont;
        return old;
    }
    auto v = reinterpret_cast<uintptr_t>(obj);
    // A brush is a system colour index plus one, which keeps index 0 apart from null.
    // COLOR_WINDOW, index 5, is brush 6.
    if (v >= 1 && v <= COLOR_BTNTEXT + 1) {
        HBRUSH old = dc->brush;
        dc->brush = reinterpret_cast<HBRUSH>(obj);
        return old;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ obj) {
    auto asFont = reinterpret_cast<HFONT>(obj);
    if (FontObject* f = fonts().find(asFont)) {
        if (!f->stock) {
            fonts().take(asFont);
        }
        return TRUE;
    }
    auto v = reinterpret_cast<uintptr_t>(obj);
    // Colour brushes are plain numbers with nothing to free, so deleting one just succeeds.
    return (v >= 1 && v <= COLOR_BTNTEXT + 1) ? TRUE : FALSE;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || tm == nullptr) {
        return FALSE;
    }
    *tm = metricsOf(fontObject(dc->font));
    return TRUE;
}

DWORD GetTextExtent(HDC hdc, LPCSTR text, int count) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || text == nullptr) {
        return 0;
    }
    QFontMetrics fm(dcFont(*dc));
    // An & is measured as an ordinary character here; only DrawText strips the markers.
    int width = fm.horizontalAdvance(fromAnsi(text, count));
    // Width in the low word, height in the high word: 40 by 15 gives 0x000F0028.
    return static_cast<DWORD>(MAKELONG(width, fm.ascent() + fm.descent()));
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr) {
        // Cannot be mistaken for an earlier colour made by RGB, whose top byte is zero.
        return 0xFFFFFFFF;
    }
    return std::exchange(dc->textColor, color);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr) {
        return 0xFFFFFFFF;
    }
    return std::exchange(dc->bkColor, color);
}

int SetBkMode(HDC hdc, int mode) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || (mode != OPAQUE && mode != TRANSPARENT)) {
        // OPAQUE and TRANSPARENT are both nonzero, so zero can only mean failure.
        return 0;
    }
    return std::exchange(dc->bkMode, mode);
}

// ---------------------------------------------------------------------------
// Text and icons

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || text == nullptr) {
        return FALSE;
    }
    QImage* target = dcTarget(*dc);
    if (target == nullptr) {
        return TRUE;  // a context that draws nowhere
    }
    QString s = fromAnsi(text, count);
    QFont font = dcFont(*dc);
    QFontMetrics fm(font);
    // The given point is the top left of the character cell; the baseline lies one ascent lower,
    // where drawText wants it.
    QRect cell(x, y, fm.horizontalAdvance(s), fm.ascent() + fm.descent());
    QPainter p(target);
    prepare(p, *dc);
    if (dc->bkMode == OPAQUE) {
        p.fillRect(cell, toQColor(dc->bkColor));
    }
    p.setPen(toQColor(dc->textColor));
    p.drawText(QPoint(x, y + fm.ascent()), s);
    // The painter lets go of the image before dcDrawn is told of the change, so nothing that
    // follows meets an image still being painted.
    p.end();
    dcDrawn(*dc, cell);
    return TRUE;
}

int DrawText(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || text == nullptr || rect == nullptr) {
        return 0;
    }
    QString all = fromAnsi(text, count);
    QStringList lines;
    if ((format & DT_SINGLELINE) != 0) {
        // Carriage returns vanish and line feeds become spaces, so "a\r\nb" is drawn as "a b".
        lines << QString(all).remove('\r').replace('\n', ' ');
    } else {
        // Empty lines count: "a\n" makes two lines and an empty text makes one, and the returned
        // height follows.
        lines = QString(all).remove('\r').split('\n');
    }
    QFont font = dcFont(*dc);
    QFontMetrics fm(font);
    int lineHeight = fm.ascent() + fm.descent();
    QImage* target = dcTarget(*dc);
    QRect box = toQRect(*rect);
    std::unique_ptr<QPainter> p;
    // Without a target there is no painter, yet the layout below still runs, so the caller gets
    // the same height.
    if (target != nullptr) {
        p = std::make_unique<QPainter>(target);
        prepare(*p, *dc);
        if ((format & DT_NOCLIP) == 0) {
            QRegion clip(box);
            // setClipRegion replaces the clip that prepare set, so a paint context's region has to
            // be intersected again or text could land outside it.
            p->setClipRegion(dc->paint ? (clip & dc->clip) : clip);
        }
        p->setPen(toQColor(dc->textColor));
    }
    QRect drawn;
    int y = rect->top;
    if ((format & DT_SINGLELINE) != 0) {
        if ((format & DT_VCENTER) != 0) {
            y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        } else if ((format & DT_BOTTOM) != 0) {
            y = rect->bottom - lineHeight;
        }
    }
    for (const QString& raw : lines) {
        int underline = -1;
        // With kDtNoPrefix the & characters stay in the text and underline remains -1.
        QString line = (format & kDtNoPrefix) ? raw : stripPrefix(raw, &underline);
        int width = fm.horizontalAdvance(line);
        int x = rect->left;
        if ((format & DT_CENTER) != 0) {
            x = rect->left + (rect->right - rect->left - width) / 2;
        } else if ((format & DT_RIGHT) != 0) {
            x = rect->right - width;
        }
        QRect cell(x, y, width, lineHeight);
        if (p) {
            if (dc->bkMode == OPAQUE) {
                p->fillRect(cell, toQColor(dc->bkColor));
            }
            p->drawText(QPoint(x, y + fm.ascent()), line);
            if (underline >= 0) {
                // The line starts after the width of the text before the marked character and lies
                // one pixel below the baseline. Both ends are drawn, hence the -1: from 30, a
                // width of 8 covers 30 to 37.
                int ux = x + fm.horizontalAdvance(line.left(underline));
                int uw = fm.horizontalAdvance(line.at(underline));
                p->drawLine(ux, y + fm.ascent() + 1, ux + uw - 1, y + fm.ascent() + 1);
            }
        }
        drawn |= cell;
        y += lineHeight;
    }
    if (p) {
        p->end();
        // Reports only what can have changed: the lines' cells, cut to the rectangle unless
        // DT_NOCLIP let them run over it.
        dcDrawn(*dc, (format & DT_NOCLIP) ? drawn : (drawn & box));
    }
    return lineHeight * static_cast<int>(lines.size());
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    DeviceContext* dc = findDC(hdc);
    const QImage* image = iconImage(icon);
    if (dc == nullptr || image == nullptr) {
        return FALSE;
    }
    QImage* target = dcTarget(*dc);
    if (target == nullptr) {
        return TRUE;
    }
    QPainter p(target);
    prepare(p, *dc);
    p.drawImage(x, y, *image);
    p.end();
    // The icon is drawn at its image's own size, so that size is also the changed area.
    dcDrawn(*dc, QRect(QPoint(x, y), image->size()));
    return TRUE;
}

// ---------------------------------------------------------------------------
// Colours and metrics

DWORD GetSysColor(int index) {
    if (index < 0 || index > COLOR_BTNTEXT) {
        // Zero is also black, so a caller cannot tell a bad index from a black entry.
        return 0;
    }
    return colors()[static_cast<size_t>(index)];
}

void SetSysColors(int count, const int* indices, const COLORREF* values) {
    if (count <= 0 || indices == nullptr || values == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        // A bad index is skipped and the rest of the list still takes effect.
        if (indices[i] >= 0 && indices[i] <= COLOR_BTNTEXT) {
            colors()[static_cast<size_t>(indices[i])] = values[i] & 0x00FFFFFF;
        }
    }
    // Colours and palette are changed before any window hears of it, so a handler of
    // WM_SYSCOLORCHANGE already reads the new values.
    applyPalette();
    for (HWND h : allWindows()) {
        // Looked up anew for each handle, because a procedure called earlier in this loop may have
        // destroyed the window.
        Window* w = findWindow(h);
        if (w != nullptr && w->kind != WindowKind::Control) {
            SendMessage(h, WM_SYSCOLORCHANGE, 0, 0);
        }
    }
}

int GetSystemMetrics(int index) {
    // May be asked before the application exists; each metric that depends on Qt then has a fixed
    // fallback.
    QStyle* style = qApp ? QApplication::style() : nullptr;
    switch (index) {
        case SM_CXSCREEN:
        case SM_CYSCREEN: {
            QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
            if (screen == nullptr) {
                return index == SM_CXSCREEN ? 640 : 480;
            }
            QRect g = screen->geometry();
            return index == SM_CXSCREEN ? g.width() : g.height();
        }
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
        case SM_CYCAPTION:
            return style ? style->pixelMetric(QStyle::PM_TitleBarHeight) : 20;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CYMENU: {
            // Measured once from a throwaway menu bar and kept. While there is no application it
            // stays 0, so the fallback is returned and a later call can still measure.
            static int height = 0;
            if (height == 0 && qApp != nullptr) {
                QMenuBar bar;
                bar.addAction(QStringLiteral("&File"));
                height = bar.sizeHint().height();
            }
            return height > 0 ? height : 20;
        }
        default:
            return 0;
    }
}

BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
    if (dest == nullptr || a == nullptr || b == nullptr) {
        return FALSE;
    }
    // Built in a local first, so dest may be the same rectangle as a or b. From 0,0,10,10 and
    // 5,5,20,20 comes 5,5,10,10.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that merely touch share no pixel, since right and bottom are exclusive; they
    // count as not meeting, and dest is cleared.
    if (r.left >= r.right || r.top >= r.bottom) {
        *dest = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dest = r;
    return TRUE;
}

// The edges are stored as given; nothing is swapped when left exceeds right.
void SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (rect != nullptr) {
        *rect = RECT{left, top, right, bottom};
    }
}

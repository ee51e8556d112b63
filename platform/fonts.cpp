// Fonts: the system font, fonts made from a LOGFONT with their metrics, and
// selecting and deleting the objects of a device context.
#include "fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cstring>

#include "paint.h"
#include "syscolors.h"
#include "system.h"
#include "text.h"

namespace platform::detail {

namespace {

// The system font: what dialogs, menus, message boxes and a fresh device
// context use, and what the dialog base units come from.
constexpr int kSystemFontPixels = 13;
const char* const kSans = "DejaVu Sans";
const char* const kSerif = "DejaVu Serif";
const char* const kMono = "DejaVu Sans Mono";

FontState& fs() {
    return windowSystem().fonts();
}

HandleTable<FontObject>& fonts() {
    return fs().fonts;
}

// The family a face name stands for. Every face the program may ask for by
// a Windows name is the system's sans serif unless it names a serif or a
// fixed-pitch face.
BYTE familyOf(const LOGFONT& lf) {
    std::string face = lowerCase(lf.lfFaceName);
    if (face == "courier" || face == "courier new" || face == "fixedsys" || face == "terminal") {
        return FF_MODERN;
    }
    if (face == "tms rmn" || face == "times new roman" || face == "times" || face == "roman") {
        return FF_ROMAN;
    }
    if (face.empty()) {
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

int cellHeight(const QFont& f) {
    QFontMetrics fm(f);
    return fm.ascent() + fm.descent();
}

// The pixel size whose character cell is the given height, or the largest
// below it; the smallest size when none is that small.
int pixelSizeForCell(QFont f, int cell) {
    auto& cache = fs().pixelSizes;
    auto key = std::make_pair(f.key(), cell);
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    int best = 1;
    int bestDiff = -1;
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
            break;
        }
    }
    cache[key] = best;
    return best;
}

std::shared_ptr<const ResolvedFont> makeResolved(const QFont& font) {
    return std::make_shared<const ResolvedFont>(fs().nextFontId++, font);
}

const std::shared_ptr<const ResolvedFont>& systemResolved() {
    auto& system = fs().system;
    if (!system) {
        system = makeResolved(systemFont());
    }
    return system;
}

const FontObject& fontObject(HFONT font) {
    if (const FontObject* f = fonts().find(font)) {
        return *f;
    }
    if (const FontObject* f = fonts().find(systemFontHandle())) {
        return *f;
    }
    // No handle was left for the system font: its object without one.
    auto& spare = fs().spareSystemFont;
    if (!spare) {
        spare = std::make_unique<FontObject>();
        spare->resolved = systemResolved();
        spare->stock = true;
    }
    return *spare;
}

const TEXTMETRIC& metricsOf(const FontObject& f) {
    auto& cache = fs().metrics;
    const QFont& font = f.resolved->font;
    QString key = font.key();
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    const QFontMetrics& fm = f.resolved->metrics;
    QFontInfo info(font);
    TEXTMETRIC tm{};
    int height = fm.ascent() + fm.descent();
    tm.tmHeight = static_cast<int16_t>(height);
    tm.tmAscent = static_cast<int16_t>(fm.ascent());
    tm.tmDescent = static_cast<int16_t>(fm.descent());
    tm.tmInternalLeading = static_cast<int16_t>(std::max(0, height - info.pixelSize()));
    tm.tmExternalLeading = static_cast<int16_t>(std::max(0, fm.leading()));
    int average = fm.averageCharWidth();
    tm.tmAveCharWidth = static_cast<int16_t>(average > 0 ? average : fm.horizontalAdvance('x'));
    // The widest character of the font's character set.
    int widest = 0;
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (c >= 0x7F && c < 0xA0) {
            continue;
        }
        widest = std::max(widest, fm.horizontalAdvance(QChar(c)));
    }
    tm.tmMaxCharWidth = static_cast<int16_t>(widest);
    tm.tmWeight = static_cast<int16_t>(font.weight());
    tm.tmItalic = font.italic() ? 1 : 0;
    tm.tmUnderlined = font.underline() ? 1 : 0;
    tm.tmStruckOut = font.strikeOut() ? 1 : 0;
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

// Whether a stored layout of the text draws exactly what drawText draws.
// QTextLayout, which lays the text out once, and drawText, which shapes it
// for each call, part ways on a few things only: marks placed on the
// character before, format characters (a soft hyphen at the end is shown),
// line and paragraph separators, controls, characters of the private or no
// assigned use, pairs of surrogates, and underline or strike-out.
bool drawnFromLayout(const QFont& font, const QString& text) {
    if (font.underline() || font.strikeOut() || font.overline()) {
        return false;
    }
    for (QChar ch : text) {
        if (ch.isSurrogate() || ch.isMark() || ch.unicode() == 0xFFFC) {
            return false;
        }
        switch (ch.category()) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Other_NotAssigned:
            case QChar::Other_PrivateUse:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                return false;
            default:
                break;
        }
    }
    return true;
}

void layOut(const ResolvedFont& font, QString text, TextLayout* out) {
    out->hasGlyphs = drawnFromLayout(font.font, text);
    out->runs.clear();
    out->origin = QPointF();
    out->inkRatio = 0;
    out->inkOutside = QRegion();
    out->spillRuns.clear();
    out->opaqueDraws = 0;
    out->cell = QImage();
    if (out->hasGlyphs) {
        // One line from x = 0, its direction taken from the text, as
        // drawText sets it.
        QTextLayout layout(text, font.font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(1e6);
        }
        layout.endLayout();
        if (!line.isValid()) {
            out->width = 0;  // no text at all
            out->hasGlyphs = false;
            out->text = std::move(text);
            return;
        }
        out->runs = layout.glyphRuns();
        // The advance of the shaped line is the width QFontMetrics gives,
        // from the same shaping, without shaping the text a second time.
        out->width = qRound(line.horizontalAdvance());
        // drawText puts the baseline at the font's ascent; the layout puts
        // it at the line's, which a fallback font may make taller.
        out->origin = QPointF(0, font.ascent - line.ascent());
    } else {
        out->width = font.metrics.horizontalAdvance(text);
    }
    out->text = std::move(text);
}

}  // namespace

ResolvedFont::ResolvedFont(std::uint64_t id_, const QFont& font_)
    : id(id_),
      font(font_),
      metrics(font_),
      ascent(metrics.ascent()),
      height(metrics.ascent() + metrics.descent()) {}

QFont systemFont() {
    QFont f(kSans);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(kSystemFontPixels);
    return f;
}

HFONT systemFontHandle() {
    HFONT& h = fs().stock;
    if (fonts().find(h) == nullptr) {
        auto f = std::make_unique<FontObject>();
        f->resolved = systemResolved();
        f->family = FF_SWISS;
        f->stock = true;
        h = makeHandle<HFONT>(fonts().add(std::move(f)));
    }
    return h;
}

QFont fontOf(HFONT font) {
    return fontObject(font).resolved->font;
}

const ResolvedFont& resolvedFont(HFONT font) {
    return *fontObject(font).resolved;
}

TextLayout& textLayout(const ResolvedFont& font, const char* text, int count) {
    std::size_t n = count < 0 ? std::strlen(text) : static_cast<std::size_t>(count);
    FontState& state = fs();
    if (n > kMaxCachedText) {
        layOut(font, fromAnsi(text, static_cast<int>(n)), &state.uncached);
        return state.uncached;
    }
    TextKey key{font.id, std::string(text, n)};
    if (TextLayout* hit = state.texts.find(key)) {
        state.textHits++;
        return *hit;
    }
    state.textMisses++;
    TextLayout layout;
    layOut(font, fromAnsi(text, static_cast<int>(n)), &layout);
    return state.texts.insert(std::move(key), std::move(layout));
}

void baseUnits(int* x, int* y) {
    const TEXTMETRIC& tm = metricsOf(fontObject(systemFontHandle()));
    if (x != nullptr) {
        // The average width of the letters, rounded, as Windows takes it for
        // dialogs: wide enough for the template's texts in a proportional font.
        QFontMetrics fm(systemFont());
        int letters = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        *x = (letters / 26 + 1) / 2;
    }
    if (y != nullptr) {
        *y = tm.tmHeight;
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
    LOGFONT copy = *lf;
    copy.lfFaceName[LF_FACESIZE - 1] = '\0';
    auto f = std::make_unique<FontObject>();
    f->family = familyOf(copy);
    int weight =
        std::clamp(copy.lfWeight == FW_DONTCARE ? FW_NORMAL : int{copy.lfWeight}, 100, 900);
    bool italic = copy.lfItalic != 0;
    bool underline = copy.lfUnderline != 0;
    bool strikeOut = copy.lfStrikeOut != 0;
    FontKey key{f->family, weight, italic, underline, strikeOut, copy.lfHeight};
    // A description met before gives the font made then, with its metrics
    // and the lines laid out in it.
    if (auto* known = fs().resolved.find(key)) {
        f->resolved = *known;
    } else {
        QFont font(familyName(f->family));
        font.setStyleHint(f->family == FF_ROMAN    ? QFont::Serif
                          : f->family == FF_MODERN ? QFont::Monospace
                                                   : QFont::SansSerif);
        font.setWeight(static_cast<QFont::Weight>(weight));
        font.setItalic(italic);
        font.setUnderline(underline);
        font.setStrikeOut(strikeOut);
        if (copy.lfHeight > 0) {
            font.setPixelSize(pixelSizeForCell(font, copy.lfHeight));  // the cell height
        } else if (copy.lfHeight < 0) {
            font.setPixelSize(-copy.lfHeight);  // the em height
        } else {
            font.setPixelSize(kSystemFontPixels);
        }
        f->resolved = fs().resolved.insert(key, makeResolved(font));
    }
    return makeHandle<HFONT>(fonts().add(std::move(f)));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || obj == nullptr) {
        return nullptr;
    }
    auto asFont = reinterpret_cast<HFONT>(obj);
    if (fonts().find(asFont) != nullptr) {
        HFONT old = fonts().find(dc->font) ? dc->font : systemFontHandle();
        dc->font = asFont;
        return old;
    }
    if (sysColorOfBrush(obj) >= 0) {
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
    return sysColorOfBrush(obj) >= 0 ? TRUE : FALSE;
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
    const ResolvedFont& font = resolvedFont(dc->font);
    int width = font.metrics.horizontalAdvance(fromAnsi(text, count));
    return static_cast<DWORD>(MAKELONG(width, font.height));
}

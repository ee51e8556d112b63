// Fonts: the system font and the dialog base units, fonts the program
// creates, their metrics, and lines of text laid out in them. Private to
// platform/.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRegion>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "handles.h"
#include "win16.h"

namespace platform::detail {

// A map of at most `capacity` entries; when it is full, a new entry takes
// the place of the one used least recently.
template <class Key, class Value, class Hash = std::hash<Key>>
class LruMap {
  public:
    explicit LruMap(std::size_t capacity) : capacity_(capacity) {}
    // The value for key, now the most recently used; null when absent.
    Value* find(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) {
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    // Adds an entry for a key that is not there.
    Value& insert(Key key, Value value) {
        if (index_.size() >= capacity_ && !order_.empty()) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(std::move(key), std::move(value));
        index_.emplace(order_.front().first, order_.begin());
        return order_.front().second;
    }
    std::size_t size() const { return index_.size(); }
    template <class F>
    void forEach(F f) const {
        for (const auto& [key, value] : order_) {
            f(key, value);
        }
    }

  private:
    using Entries = std::list<std::pair<Key, Value>>;
    std::size_t capacity_;
    Entries order_;  // most recently used first
    std::unordered_map<Key, typename Entries::iterator, Hash> index_;
};

// A font as it is drawn: the Qt font and its metrics, made once and shared
// by every handle created from the same description (a window that creates
// its font again for each paint gets the same one each time). It never
// changes once made; its id, never given twice, names it in the text cache.
struct ResolvedFont {
    ResolvedFont(std::uint64_t id, const QFont& font);
    std::uint64_t id;
    QFont font;
    QFontMetrics metrics;
    int ascent;
    int height;  // of the character cell: ascent and descent
};

struct FontObject {
    std::shared_ptr<const ResolvedFont> resolved;
    BYTE family = FF_SWISS;
    bool stock = false;
};

// What a created font is made from: family, weight, italic, underline,
// strike-out and the LOGFONT's height.
using FontKey = std::tuple<BYTE, int, bool, bool, bool, int>;

struct FontKeyHash {
    std::size_t operator()(const FontKey& k) const {
        auto [family, weight, italic, underline, strikeOut, height] = k;
        return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(family) << 40) ^
                                          (static_cast<std::uint64_t>(weight) << 24) ^
                                          (static_cast<std::uint64_t>(italic) << 20) ^
                                          (static_cast<std::uint64_t>(underline) << 19) ^
                                          (static_cast<std::uint64_t>(strikeOut) << 18) ^
                                          static_cast<std::uint16_t>(height));
    }
};

// A line of text laid out in one font, as TextOut draws it: the width of
// its cell and the glyphs placed as Qt's drawText places them, so that
// drawing it again needs no shaping. Text that a stored layout would not
// draw exactly as drawText does (combining marks, format and control
// characters, characters beyond the 16-bit range, a font with underline or
// strike-out) keeps only its width and is drawn with drawText each time.
//
// A line drawn opaque more than once also keeps its cell as drawn, in the
// colours of the last such drawing, to be copied in place of drawing the
// glyphs again: in opaque mode the cell's pixels depend on nothing but the
// glyphs and the two colours. Where a glyph reaches outside the cell (a
// letter's edge a pixel beyond it), what it leaves there mixes with what
// was there, so the glyphs are drawn again, clipped to those pixels; which
// pixels they are is found once per line. Both are made at the pixel ratio
// of the backing drawn on (a whole one: at a fractional ratio, where a
// pixel of the program is no block of the backing's, lines are drawn
// anew each time), and made again for a backing of another.
struct TextLayout {
    QString text;
    int width = 0;
    bool hasGlyphs = false;
    QList<QGlyphRun> runs;
    QPointF origin;              // where the runs go, from the top left of the cell
    int inkRatio = 0;            // the ratio the ink was found at; 0 until then
    QRegion inkOutside;          // from the top left of the cell, the program's pixels
    QList<QGlyphRun> spillRuns;  // the glyphs that reach there
    int opaqueDraws = 0;
    QImage cell;  // null until made; at its own pixel ratio
    COLORREF cellText = 0;
    COLORREF cellBackground = 0;
};

struct TextKey {
    std::uint64_t font;
    std::string bytes;
    bool operator==(const TextKey&) const = default;
};

struct TextKeyHash {
    std::size_t operator()(const TextKey& k) const {
        return std::hash<std::string>()(k.bytes) ^ std::hash<std::uint64_t>()(k.font);
    }
};

// The text cache's size: enough for every line of a window full of text
// and then some. Lines longer than kMaxCachedText bytes are laid out for
// each call and not kept; a drawn cell is kept for cells of at most
// kMaxCellPixels of the program's pixels (32 KB), so that the cells take
// 8 MB at the very most, and about 3 MB for a window of 300-pixel lines;
// four times that where a pixel of the program is 2 x 2 of the screen's.
constexpr std::size_t kTextCacheEntries = 256;
constexpr std::size_t kMaxCachedText = 512;
constexpr int kMaxCellPixels = 8192;
constexpr std::size_t kFontCacheEntries = 64;

// The service's state, owned by the window system.
struct FontState {
    HandleTable<FontObject> fonts;
    HFONT stock = nullptr;
    std::unique_ptr<FontObject> spareSystemFont;  // when the pool had no handle for it
    std::shared_ptr<const ResolvedFont> system;
    std::uint64_t nextFontId = 1;
    // Fonts made from the same description are the same font.
    LruMap<FontKey, std::shared_ptr<const ResolvedFont>, FontKeyHash> resolved{kFontCacheEntries};
    // Lines of text laid out, by font and bytes.
    LruMap<TextKey, TextLayout, TextKeyHash> texts{kTextCacheEntries};
    TextLayout uncached;  // the last line too long to keep
    long textHits = 0;
    long textMisses = 0;
    // Measured once per font: the pixel size for a cell height, the metrics.
    std::map<std::pair<QString, int>, int> pixelSizes;
    std::map<QString, TEXTMETRIC> metrics;
};

QFont systemFont();
HFONT systemFontHandle();
QFont fontOf(HFONT font);                      // the system font for a handle that is none
const ResolvedFont& resolvedFont(HFONT font);  // likewise
void baseUnits(int* x, int* y);                // dialog base units from the system font

// The layout of count bytes of text (all of it up to the NUL when count is
// negative) in a font; valid until the next call.
TextLayout& textLayout(const ResolvedFont& font, const char* text, int count);

}  // namespace platform::detail

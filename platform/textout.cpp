// Text output: text and icons drawn on a device context, in its font and
// colours, and the colours and background mode it draws text with.
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "fonts.h"
#include "paint.h"
#include "rect.h"
#include "resource.h"
#include "syscolors.h"
#include "text.h"

namespace platform::detail {

namespace {

// DrawText's DT_NOPREFIX: & is shown as it stands.
constexpr UINT kDtNoPrefix = 0x0800;

void prepare(QPainter& p, const DeviceContext& dc) {
    if (dc.paint) {
        p.setClipRegion(dc.clip);
    }
    p.setFont(resolvedFont(dc.font).font);
}

void drawGlyphs(QPainter& p, const TextLayout& line, QPointF cellTopLeft) {
    QPointF origin = cellTopLeft + line.origin;
    for (const QGlyphRun& run : line.runs) {
        p.drawGlyphRun(origin, run);
    }
}

// Draws a laid-out line with its cell's top left at (x, y): the stored
// glyphs where there are, else the text shaped anew.
void drawLine(QPainter& p, const ResolvedFont& font, const TextLayout& line, int x, int y) {
    if (line.hasGlyphs) {
        drawGlyphs(p, line, QPointF(x, y));
    } else {
        p.setFont(font.font);
        p.drawText(QPoint(x, y + font.ascent), line.text);
    }
}

// The pixels outside the cell of an image that are not black, as up to
// four rectangles: above, below, left and right of the cell.
QRegion litOutside(const QImage& image, QRect cell) {
    const QRgb black = qRgb(0, 0, 0);
    const int width = image.width();
    const int height = image.height();
    QRect above, below, left, right;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        bool beside = y >= cell.top() && y <= cell.bottom();
        for (int x = 0; x < width; ++x) {
            if (beside && x == cell.left()) {
                x = cell.right();  // the cell itself is not looked at
                continue;
            }
            if (row[x] == black) {
                continue;
            }
            QRect& side = y < cell.top()      ? above
                          : y > cell.bottom() ? below
                          : x < cell.left()   ? left
                                              : right;
            side |= QRect(x, y, 1, 1);
        }
    }
    return QRegion(above) | QRegion(below) | QRegion(left) | QRegion(right);
}

// The glyphs of runs whose boxes, a pixel wider all round, meet an area.
QList<QGlyphRun> glyphsMeeting(const QList<QGlyphRun>& runs, QPointF origin, const QRegion& area) {
    QList<QGlyphRun> meeting;
    for (const QGlyphRun& run : runs) {
        QList<quint32> indexes = run.glyphIndexes();
        QList<QPointF> positions = run.positions();
        QRawFont font = run.rawFont();
        QList<quint32> someIndexes;
        QList<QPointF> somePositions;
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            QRect box =
                font.boundingRect(indexes[i]).translated(positions[i] + origin).toAlignedRect();
            if (area.intersects(box.adjusted(-1, -1, 1, 1))) {
                someIndexes.append(indexes[i]);
                somePositions.append(positions[i]);
            }
        }
        if (!someIndexes.isEmpty()) {
            QGlyphRun some = run;
            some.setGlyphIndexes(someIndexes);
            some.setPositions(somePositions);
            some.setBoundingRect(QRectF());  // the box of these glyphs alone
            meeting.append(some);
        }
    }
    return meeting;
}

// The program's pixels that hold the given pixels of a backing of k pixels
// for each of the program's (both from the same corner, none negative).
QRegion programPixels(const QRegion& pixels, int k) {
    QRegion region;
    for (const QRect& r : pixels) {
        region |= QRect(QPoint(r.left() / k, r.top() / k), QPoint(r.right() / k, r.bottom() / k));
    }
    return region;
}

// Finds the pixels outside its cell that the line's glyphs reach, drawn on
// a backing of k pixels for each of the program's, and the glyphs that
// reach them. Drawn white on black, the line lights those pixels: any
// coverage at all lights a pixel so, in linear and in gamma-corrected
// blending alike, for grey and for subpixel glyphs. The glyphs whose boxes
// meet them are taken to be all that reach them if, drawn alone, they
// light those pixels exactly as the whole line does; else the whole line
// is drawn there. What is kept is the program's pixels that hold them: the
// glyphs, drawn again there, leave the backing's other pixels as they are.
void findSpill(TextLayout& line, const ResolvedFont& font, int k) {
    QRect cell(0, 0, line.width, font.height);
    QRect glyphs;
    for (const QGlyphRun& run : line.runs) {
        glyphs |= run.boundingRect().translated(line.origin).toAlignedRect();
    }
    int margin = std::max(4, font.height / 2);
    QRect area = (cell | glyphs).adjusted(-margin, -margin, margin, margin);
    QRect inArea = cell.translated(-area.topLeft());
    auto lit = [&](const QList<QGlyphRun>& runs) {
        QImage scratch(area.size() * k, QImage::Format_RGB32);
        scratch.setDevicePixelRatio(k);
        scratch.fill(Qt::black);
        QPainter p(&scratch);
        p.setPen(Qt::white);
        QPointF origin = QPointF(inArea.topLeft()) + line.origin;
        for (const QGlyphRun& run : runs) {
            p.drawGlyphRun(origin, run);
        }
        p.end();
        return scratch;
    };
    QImage whole = lit(line.runs);
    QRegion outsidePixels = litOutside(whole, QRect(inArea.topLeft() * k, inArea.size() * k));
    QRegion outside = programPixels(outsidePixels, k);
    line.inkOutside = outside.translated(area.topLeft());
    line.inkRatio = k;
    line.spillRuns.clear();
    if (outside.isEmpty()) {
        return;
    }
    QPointF origin = QPointF(inArea.topLeft()) + line.origin;
    QList<QGlyphRun> some = glyphsMeeting(line.runs, origin, outside);
    QImage alone = lit(some);
    bool same = true;
    for (const QRect& r : outsidePixels) {
        for (int y = r.top(); y <= r.bottom() && same; ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(alone.constScanLine(y));
            same = std::equal(a + r.left(), a + r.right() + 1, b + r.left());
        }
    }
    line.spillRuns = same ? some : line.runs;
}

// The line's cell as drawn opaque in the given colours on an image of the
// format and whole pixel ratio of window backings, made on its second
// opaque drawing; null when the cell is not kept.
const QImage* opaqueCell(TextLayout& line, const ResolvedFont& font, COLORREF text,
                         COLORREF background, const QImage& target) {
    int k = wholeRatio(target);
    if (target.format() != QImage::Format_RGB32 || k == 0 || !line.hasGlyphs || line.width <= 0 ||
        line.width * font.height > kMaxCellPixels || line.opaqueDraws++ == 0) {
        return nullptr;
    }
    if (line.inkRatio != k) {
        findSpill(line, font, k);
    }
    if (line.cell.isNull() || line.cellText != text || line.cellBackground != background ||
        line.cell.devicePixelRatio() != k) {
        QImage cell(line.width * k, font.height * k, QImage::Format_RGB32);
        cell.setDevicePixelRatio(k);
        cell.fill(toQColor(background));
        QPainter p(&cell);
        p.setPen(toQColor(text));
        drawGlyphs(p, line, QPointF(0, 0));
        p.end();
        line.cell = cell;
        line.cellText = text;
        line.cellBackground = background;
    }
    return &line.cell;
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr) {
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
    QPainter* painter = keptPainter(*dc);
    if (painter == nullptr) {
        return TRUE;  // a context that draws nowhere
    }
    QPainter& p = *painter;
    const ResolvedFont& font = resolvedFont(dc->font);
    TextLayout& line = textLayout(font, text, count);
    QRect cell(x, y, line.width, font.height);
    const QImage* drawn = nullptr;
    if (dc->bkMode == OPAQUE) {
        drawn = opaqueCell(line, font, dc->textColor, dc->bkColor, *dcTarget(*dc));
    }
    if (drawn != nullptr) {
        p.drawImage(x, y, *drawn);
        if (!line.inkOutside.isEmpty()) {
            // The edges of glyphs beyond the cell, on what is there.
            QRegion spill = line.inkOutside.translated(x, y);
            p.save();
            p.setClipRegion(dc->paint ? spill & dc->clip : spill);
            p.setPen(toQColor(dc->textColor));
            QPointF origin = QPointF(x, y) + line.origin;
            for (const QGlyphRun& run : line.spillRuns) {
                p.drawGlyphRun(origin, run);
            }
            p.restore();
        }
    } else {
        if (dc->bkMode == OPAQUE) {
            p.fillRect(cell, toQColor(dc->bkColor));
        }
        p.setPen(toQColor(dc->textColor));
        drawLine(p, font, line, x, y);
    }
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
        lines << QString(all).remove('\r').replace('\n', ' ');
    } else {
        lines = QString(all).remove('\r').split('\n');
    }
    const ResolvedFont& font = resolvedFont(dc->font);
    const QFontMetrics& fm = font.metrics;
    int lineHeight = font.height;
    QImage* target = dcTarget(*dc);
    QRect box = toQRect(*rect);
    std::unique_ptr<QPainter> p;
    if (target != nullptr) {
        endKeptPainters(dc->hwnd);
        p = std::make_unique<QPainter>(target);
        prepare(*p, *dc);
        if ((format & DT_NOCLIP) == 0) {
            QRegion clip(box);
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
        QString line = (format & kDtNoPrefix) ? raw : withoutMnemonics(raw, &underline);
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
        dcDrawn(*dc, (format & DT_NOCLIP) ? drawn : (drawn & box));
    }
    return lineHeight * static_cast<int>(lines.size());
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    DeviceContext* dc = findDC(hdc);
    if (dc == nullptr || !isIcon(icon)) {
        return FALSE;
    }
    QImage* target = dcTarget(*dc);
    if (target == nullptr) {
        return TRUE;
    }
    // The picture for the backing's pixels, 32 x 32 of the program's.
    QImage image = iconImage(icon, target->devicePixelRatio());
    endKeptPainters(dc->hwnd);
    QPainter p(target);
    prepare(p, *dc);
    p.drawImage(x, y, image);
    p.end();
    dcDrawn(*dc, QRect(x, y, kIconSize, kIconSize));
    return TRUE;
}

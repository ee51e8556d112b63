// Text output: text and icons drawn on a device context, in its font and
// colours, and the colours and background mode it draws text with.
#include <QGlyphRun>
#include <QPainter>
#include <QStringList>
#include <memory>
#include <utility>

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

// Draws a laid-out line with its cell's top left at (x, y): the stored
// glyphs where there are, else the text shaped anew.
void drawLine(QPainter& p, const ResolvedFont& font, const TextLayout& line, int x, int y) {
    if (line.hasGlyphs) {
        QPointF origin = QPointF(x, y) + line.origin;
        for (const QGlyphRun& run : line.runs) {
            p.drawGlyphRun(origin, run);
        }
    } else {
        p.setFont(font.font);
        p.drawText(QPoint(x, y + font.ascent), line.text);
    }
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
    QImage* target = dcTarget(*dc);
    if (target == nullptr) {
        return TRUE;  // a context that draws nowhere
    }
    const ResolvedFont& font = resolvedFont(dc->font);
    const TextLayout& line = textLayout(font, text, count);
    QRect cell(x, y, line.width, font.height);
    QPainter p(target);
    if (dc->paint) {
        p.setClipRegion(dc->clip);
    }
    if (dc->bkMode == OPAQUE) {
        p.fillRect(cell, toQColor(dc->bkColor));
    }
    p.setPen(toQColor(dc->textColor));
    drawLine(p, font, line, x, y);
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
    dcDrawn(*dc, QRect(QPoint(x, y), image->size()));
    return TRUE;
}

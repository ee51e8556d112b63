// The rectangle calls. They need nothing of Qt, so programs without a window
// system (the fuzz targets' fake platform) use them as they are.
#include <algorithm>

#include "win16.h"

BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
    if (dest == nullptr || a == nullptr || b == nullptr) {
        return FALSE;
    }
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (r.left >= r.right || r.top >= r.bottom) {
        *dest = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dest = r;
    return TRUE;
}

void SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (rect != nullptr) {
        *rect = RECT{left, top, right, bottom};
    }
}

// Rectangles between the program and Qt. A RECT's right and bottom lie just
// outside it; a QRect's lie inside. Private to platform/.
#pragma once

#include <QRect>

#include "win16.h"

namespace platform::detail {

QRect toQRect(const RECT& r);
RECT toRECT(const QRect& r);

}  // namespace platform::detail

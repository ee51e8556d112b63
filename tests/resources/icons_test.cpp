// The fifteen icons: numbering and names, and what each picture decodes to,
// at every size it comes in; the application's icon for the desktop.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lookup.h"

namespace {

using restest::FindIcon;

const char* const kIconNames[] = {
    "X10",     "LAMPON", "LAMPOFF", "APPLON",    "APPLOFF",    "MISC",      "MISCON",     "MISCOFF",
    "UNKNOWN", "UNKON",  "UNKOFF",  "CUSTOM1ON", "CUSTOM1OFF", "CUSTOM2ON", "CUSTOM2OFF",
};

// The icon's picture of that size; null when it has none.
QImage Decode(const char* name, int size = 32) {
    const ICONDEF* icon = FindIcon(name);
    for (int i = 0; icon != nullptr && i < icon->imageCount; ++i) {
        if (icon->images[i].size == size) {
            return QImage::fromData(icon->images[i].data, static_cast<int>(icon->images[i].length))
                .convertToFormat(QImage::Format_ARGB32);
        }
    }
    return {};
}

const std::set<QRgb> kPalette = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

// Pixels that are neither transparent nor one of the sixteen colours.
int OffPalette(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qAlpha(p) != 0 && kPalette.count(p) == 0;
        }
    }
    return n;
}

int OpaquePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += qAlpha(image.pixel(x, y)) != 0;
        }
    }
    return n;
}

std::set<QRgb> Colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                colours.insert(image.pixel(x, y));
            }
        }
    }
    return colours;
}

bool HasColour(const QImage& image, QRgb colour) {
    return Colours(image).count(colour) != 0;
}

constexpr QRgb kYellow = 0xFFFFFF00;

TEST(IconTable, FifteenIconsNumberedInOrder) {
    ASSERT_EQ(restest::Icons().size(), std::size(kIconNames));
    for (std::size_t i = 0; i < std::size(kIconNames); ++i) {
        SCOPED_TRACE(kIconNames[i]);
        const ICONDEF& icon = restest::Icons()[i];
        EXPECT_EQ(icon.number, i + 1);
        EXPECT_STREQ(icon.name, kIconNames[i]);
        // found by name whatever the case
        EXPECT_EQ(FindIcon(QString(kIconNames[i]).toLower().toLatin1().constData()), &icon);
    }
}

class IconPictureTest : public ::testing::TestWithParam<const char*> {};

// Every icon comes at the sizes of the screens the program runs on (32 for
// a ratio of 1, 40, 48, 64 for 2 ... 128 for 4, 256), each an image of its
// size in the sixteen colours, sharp-edged: no blend of two of them.
TEST_P(IconPictureTest, DecodesAtEverySizeInTheSixteenColours) {
    for (int size : {32, 40, 48, 64, 80, 96, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage image = Decode(GetParam(), size);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), size);
        EXPECT_EQ(image.height(), size);
        EXPECT_EQ(OffPalette(image), 0);
    }
}

// A larger picture is drawn at its size, not blown up: at 64 pixels it is
// the picture of 32 over most of its area, 2 x 2 pixels for each of those,
// and yet differs from that where an edge runs slanted or round.
class DrawnIconTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DrawnIconTest, TheLargerPictureIsDrawnAnew) {
    const std::string name = GetParam();
    const QImage small = Decode(GetParam(), 32);
    const QImage large = Decode(GetParam(), 64);
    ASSERT_FALSE(small.isNull());
    ASSERT_FALSE(large.isNull());
    int differing = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb a = large.pixel(x, y);
            const QRgb b = small.pixel(x / 2, y / 2);
            differing += (qAlpha(a) != qAlpha(b)) || (qAlpha(a) != 0 && a != b);
        }
    }
    EXPECT_LT(differing, 64 * 64 / 10);
    if (name != "X10") {  // all of it upright rectangles
        EXPECT_GE(differing, 16);
    }
}

INSTANTIATE_TEST_SUITE_P(All, IconPictureTest, ::testing::ValuesIn(kIconNames),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Pictures, DrawnIconTest,
                         ::testing::Values("X10", "LAMPON", "LAMPOFF", "APPLON", "APPLOFF", "MISC",
                                           "MISCON", "MISCOFF", "UNKNOWN", "UNKON", "UNKOFF"),
                         [](const auto& info) { return std::string(info.param); });

// The program's own icon comes at the sizes of a window's icon as well.
TEST(IconPictures, TheProgramsIconComesAtTheWindowIconSizes) {
    for (int size : {16, 22, 24}) {
        const QImage image = Decode("X10", size);
        ASSERT_FALSE(image.isNull()) << size;
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(OffPalette(image), 0) << size;
        EXPECT_GE(OpaquePixels(image), size * size / 2) << size;
    }
}

// The application's icon for the desktop, laid out as the hicolor theme
// installs it: the program's X10 picture at each size, and a vector one.
TEST(IconPictures, TheApplicationIconIsTheProgramsAtEverySize) {
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QString path = QString("%1/app/%2x%2/apps/x10.png").arg(X10_ICON_DIR).arg(size);
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image, Decode("X10", size));
    }
    QFile svg(QString(X10_ICON_DIR) + "/app/scalable/apps/x10.svg");
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    EXPECT_TRUE(text.startsWith("<svg ")) << text.left(40).toStdString();
    EXPECT_TRUE(text.contains("viewBox=\"0 0 32 32\""));
    EXPECT_TRUE(text.contains("fill=\"#000080\""));  // the title bar
}

TEST(IconPictures, CustomPicturesAreBlank) {
    for (const char* name : {"CUSTOM1ON", "CUSTOM1OFF", "CUSTOM2ON", "CUSTOM2OFF"}) {
        const QImage image = Decode(name);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(OpaquePixels(image), 0) << name;
    }
}

TEST(IconPictures, OtherPicturesShowSomething) {
    for (const char* name : {"X10", "LAMPON", "LAMPOFF", "APPLON", "APPLOFF", "MISC", "MISCON",
                             "MISCOFF", "UNKNOWN", "UNKON", "UNKOFF"}) {
        const QImage image = Decode(name);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_GE(OpaquePixels(image), 64) << name;
        // a transparent background: the picture does not fill the whole square
        if (std::string(name) != "X10" && std::string(name).rfind("MISC", 0) != 0) {
            EXPECT_LT(OpaquePixels(image), 32 * 32 * 3 / 4) << name;
        }
    }
}

struct Pair {
    const char* on;
    const char* off;
};

void PrintTo(const Pair& pair, std::ostream* os) {
    *os << pair.on << "/" << pair.off;
}

class OnOffTest : public ::testing::TestWithParam<Pair> {};

// On and off must be told apart in the grid: a clear number of pixels differ.
TEST_P(OnOffTest, OnDiffersFromOff) {
    const QImage on = Decode(GetParam().on);
    const QImage off = Decode(GetParam().off);
    ASSERT_FALSE(on.isNull());
    ASSERT_FALSE(off.isNull());
    ASSERT_EQ(on.size(), off.size());
    int differing = 0;
    for (int y = 0; y < on.height(); ++y) {
        for (int x = 0; x < on.width(); ++x) {
            differing += on.pixel(x, y) != off.pixel(x, y);
        }
    }
    EXPECT_GE(differing, 16);
}

INSTANTIATE_TEST_SUITE_P(Types, OnOffTest,
                         ::testing::Values(Pair{"LAMPON", "LAMPOFF"}, Pair{"APPLON", "APPLOFF"},
                                           Pair{"MISCON", "MISCOFF"}, Pair{"UNKON", "UNKOFF"}),
                         [](const auto& info) { return std::string(info.param.on); });

// The lit bulb has yellow glass; the unlit one is an outline without it.
TEST(IconPictures, OnlyTheLitBulbIsYellow) {
    EXPECT_TRUE(HasColour(Decode("LAMPON"), kYellow));
    EXPECT_FALSE(HasColour(Decode("LAMPOFF"), kYellow));
}

// The state pictures of other types: a yellow question mark in 8 colours.
TEST(IconPictures, UnknownStatePicturesAreYellowInEightColours) {
    for (const char* name : {"UNKON", "UNKOFF"}) {
        const QImage image = Decode(name);
        EXPECT_TRUE(HasColour(image, kYellow)) << name;
        EXPECT_LE(Colours(image).size(), 8u) << name;
    }
}

// The state pictures of the misc type are the misc picture with a sign: they
// keep most of it and change only a part.
TEST(IconPictures, MiscStatePicturesBuildOnMisc) {
    const QImage misc = Decode("MISC");
    for (const char* name : {"MISCON", "MISCOFF"}) {
        const QImage image = Decode(name);
        ASSERT_EQ(image.size(), misc.size()) << name;
        int same = 0;
        int differing = 0;
        for (int y = 0; y < misc.height(); ++y) {
            for (int x = 0; x < misc.width(); ++x) {
                (image.pixel(x, y) == misc.pixel(x, y) ? same : differing)++;
            }
        }
        EXPECT_GT(differing, 0) << name;
        EXPECT_GT(same, 32 * 32 * 3 / 4) << name;
    }
}

}  // namespace

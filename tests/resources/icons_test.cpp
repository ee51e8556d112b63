// The fifteen icons: numbering and names, and what each picture decodes to.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "lookup.h"

namespace {

using restest::FindIcon;

const char* const kIconNames[] = {
    "X10",     "LAMPON", "LAMPOFF", "APPLON",    "APPLOFF",    "MISC",      "MISCON",     "MISCOFF",
    "UNKNOWN", "UNKON",  "UNKOFF",  "CUSTOM1ON", "CUSTOM1OFF", "CUSTOM2ON", "CUSTOM2OFF",
};

QImage Decode(const char* name) {
    const ICONDEF* icon = FindIcon(name);
    if (icon == nullptr || icon->xpm == nullptr) {
        return {};
    }
    return QImage(icon->xpm).convertToFormat(QImage::Format_ARGB32);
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

TEST_P(IconPictureTest, Decodes32x32InTheSixteenColours) {
    const QImage image = Decode(GetParam());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 32);
    EXPECT_EQ(image.height(), 32);
    const std::set<QRgb> palette = {
        0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
        0xFF008080, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
        0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // each pixel is either transparent or one of the palette colours
            if (qAlpha(p) != 0) {
                EXPECT_EQ(palette.count(p), 1u) << x << "," << y << " " << std::hex << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, IconPictureTest, ::testing::ValuesIn(kIconNames),
                         [](const auto& info) { return std::string(info.param); });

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

// Without the icon font (its file missing) icons draw nothing rather than
// missing-glyph boxes, and the message names the package to install. Its
// own program: the font is loaded once per process.
#include "shell/views/icon_font.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace ostrel;

TEST(IconFontMissing, IconsDrawNothingAndTheMessageNamesThePackage)
{
    ASSERT_FALSE(icons::loadIconFont(QStringLiteral("/nonexistent/MaterialIcons-Regular.ttf")));
    EXPECT_FALSE(icons::iconFontAvailable());
    EXPECT_TRUE(icons::iconText(u"search").isEmpty());

    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        icons::paintIcon(&painter, QRectF(0, 0, 48, 48), u"search", Qt::black);
        icons::icon(u"warning", Qt::black).paint(&painter, QRect(0, 0, 48, 48));
    }
    EXPECT_EQ(image, [] {
        QImage empty(48, 48, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }());

    const QString message = icons::missingIconFontMessage();
    EXPECT_TRUE(message.contains(QStringLiteral("fonts-material-design-icons-iconfont")));
    EXPECT_TRUE(message.contains(QStringLiteral("MaterialIcons-Regular.ttf")));
}

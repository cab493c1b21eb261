// The import report and its browsers at the page widths of a 1280x720 and an
// 800x600 window, in both themes: no text cut short of its widget, chips cut
// with "…" and a tooltip, no missing glyph, and the photo-link names in one
// column whatever the numbers are.
#include "import/analysis/import_service.h"
#include "import/views/import_browsers.h"
#include "import/views/import_report.h"
#include "tests/shell/text_fit_checks.h"

#include "import_fixtures.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::importview;
using namespace ostrel::test;

namespace {

// Encodes a small solid 8×8 image in the given format, giving real image bytes for the archive's
// photo entries.
QByteArray imageBytes(const char *format)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Builds and analyses an archive made to strain the layout, with long folder, pin and photo names,
// many rows, a missing photo, an orphan picture and a non-image file.
ImportResult analysedFixture(const QString &folder)
{
    const QString longFolder = QStringLiteral("Northern Cape Provincial Distribution Network Inspection Programme 2026");
    QString body = QStringLiteral("<Folder><name>%1</name>").arg(longFolder);
    QList<std::pair<QString, QByteArray>> entries;
    for (int i = 1; i <= 130; ++i) {
        // Every ninth pin (9, 18, …, 126) links a photo the archive lacks, so 14 of the 130 links
        // are missing and 116 are found.
        const QString photo = i % 9 == 0 ? QStringLiteral("missing_photo_of_the_transformer_bay_%1.jpg").arg(i)
                                         : QStringLiteral("files/IMG_%1_substation_transformer_bay_north_side.jpg").arg(i);
        // The coordinates vary by i % 97, so pin 5 sits at 28.05,-26.25.
        body += QStringLiteral("<Placemark><name>Transformer bay %1 with a rather long descriptive name</name>"
                               "<description><![CDATA[<img src=\"%2\">]]></description>"
                               "<Point><coordinates>28.0%3,-26.2%3,0</coordinates></Point></Placemark>")
                    .arg(i)
                    .arg(photo)
                    .arg(i % 97);
        if (i % 9 != 0)
            entries.push_back({photo, imageBytes("JPG")});
    }
    body += QStringLiteral("</Folder>");
    // The KML goes to the front of the list, ahead of every photo entry.
    entries.push_front({QStringLiteral("doc.kml"), kmlDocument(body)});
    // The PNG is never referenced from the KML, and the PDF isn't an image, so the media browser
    // also has leftovers to show.
    entries.push_back({QStringLiteral("files/orphan_picture_nobody_refers_to_at_all.png"), imageBytes("PNG")});
    entries.push_back({QStringLiteral("docs/inspection_report.pdf"), QByteArray("%PDF-1.4")});
    const QString path = QDir(folder).filePath(QStringLiteral("inspections.kmz"));
    writeZip(path, entries);
    ImportService service;
    return service.analyseFileSync(path);
}

} // namespace

TEST(ImportLook, ReportAndBrowsersFitTheirTextInBothThemesAndWidths)
{
    QTemporaryDir dir;
    const ImportResult result = analysedFixture(dir.path());
    ASSERT_GE(result.pins().size(), 130);
    const QString shots = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    // The page's width inside the window: less the navigation and margins.
    for (const bool dark : {true, false}) {
        for (const QSize window : {QSize(1280, 720), QSize(800, 600)}) {
            // At 1280 wide the page gets 1280 − 244 − 44 = 992 pixels; at 800 it gets 800 − 82 −
            // 44 = 674.
            const int width = window.width() - (window.width() >= 1180 ? 244 : 82) - 44;
            QScrollArea page;
            page.setWidgetResizable(true);
            // With the horizontal scroll bar off and the widget resizable, the report is held to
            // the page width, so content wider than the page shows up in the width check below.
            page.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto *report = new AnalysisReport(result, ShellColors::forTheme(dark));
            page.setWidget(report);
            page.resize(width, window.height() - 72);
            page.show();
            // Lets layout and show events run, so that widths and label texts are final before
            // they are measured.
            QApplication::processEvents();
            const QString where = QStringLiteral("%1 %2 wide").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")).arg(width);
            EXPECT_LE(report->width(), width) << where.toStdString();
            expectTextFits(report, where);
            // Screenshots are written only when OSTREL_SCREENSHOT_DIR is set. They cover the top
            // 1400 pixels of the report and 700 of each browser, and any browser the report lacks
            // is skipped.
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                const QString tag = QStringLiteral("%1_%2").arg(dark ? "dark" : "light").arg(width);
                report->grab(QRect(0, 0, report->width(), 1400)).save(QDir(shots).filePath(QStringLiteral("import_report_%1.png").arg(tag)));
                for (QWidget *part : {static_cast<QWidget *>(report->findChild<PinBrowser *>()),
                                      static_cast<QWidget *>(report->findChild<PhotoMatchPanel *>()),
                                      static_cast<QWidget *>(report->findChild<MediaBrowser *>())})
                    if (part)
                        part->grab(QRect(0, 0, part->width(), 700))
                            .save(QDir(shots).filePath(QStringLiteral("%1_%2.png").arg(part->objectName(), tag)));
            }

            // Every photo-link row starts its name at the same x.
            auto *panel = report->findChild<PhotoMatchPanel *>();
            ASSERT_NE(panel, nullptr);
            QList<int> nameStarts;
            for (QFrame *row : panel->rows()) {
                const auto labels = row->findChildren<importview::ElidedLabel *>();
                ASSERT_FALSE(labels.isEmpty());
                // The first ElidedLabel's x is mapped into its own row's coordinates, so rows at
                // different heights can be compared directly.
                nameStarts << labels.first()->mapTo(row, QPoint()).x();
            }
            // More than 100 rows are required, so the alignment check covers row numbers with one,
            // two and three digits.
            ASSERT_GT(nameStarts.size(), 100);
            EXPECT_EQ(*std::min_element(nameStarts.begin(), nameStarts.end()),
                      *std::max_element(nameStarts.begin(), nameStarts.end()))
                << where.toStdString();
        }
    }
}

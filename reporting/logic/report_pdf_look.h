#pragma once
// What the asset and operations reports share on paper: their colours, text
// styles and the page frame (the running header from page 2 and the footer
// with "Page X of Y").
#include "reporting/logic/report_pdf_layout.h"

#include <QColor>
#include <QIODevice>
#include <QImage>
#include <QString>

#include <atomic>
#include <memory>

#include <qcoro/qcorotask.h>

#include <functional>

namespace ostrel {
class AtomicFileWriter;
}

namespace ostrel::pdf {

inline const QColor kNavy(0x08, 0x20, 0x43);
inline const QColor kMuted(0x70, 0x80, 0x90);
inline const QColor kLine(0xD8, 0xE2, 0xEF);
inline const QColor kTint(0xF3, 0xF7, 0xFC);
inline const QColor kBlue(0x14, 0x79, 0xD2);
inline const QColor kGreen(0x1A, 0x9B, 0x63);
inline const QColor kRed(0xD9, 0x4A, 0x4A);
inline const QColor kAmber(0xD9, 0x90, 0x18);
inline const QColor kPurple(0x72, 0x51, 0xB5);
inline const QColor kLightBlue(0x5C, 0xB3, 0xFF);
inline const QColor kWhite(Qt::white);

TextStyle style(double size, bool bold, QColor color, double lineSpacing = 1.0, int maxLines = 0,
                Qt::Alignment align = Qt::AlignLeft);
QString num(qint64 n);

struct ReportPageFrameContent
{
    QString reportKind;    // "ASSET ASSESSMENT REPORT", shown under the brand
    QString workspaceName; // at the header's right end
    QString footerNote;    // at the footer's left end
    QImage brandLogo;      // empty: the "O" mark
    QImage workspaceLogo;  // empty: none
};
// No header on page 1; from page 2 the brand, the report kind, the
// workspace's logo and name; a footer with the note and "Page X of Y".
PageFrame reportPageFrame(const ReportPageFrameContent &content);

// The image in `bytes`, turned upright by its EXIF orientation whatever its
// size; a null image when the bytes are no image.
QImage decodeUprightImage(const QByteArray &bytes);
// A logo file read upright; a null image when it is missing or unreadable.
QImage readReportLogo(const QString &path);

// A report PDF: A4 at 72 dpi without margins, with the text measuring
// device set for as long as it lives. The pages and the photographs wait in
// temporary files until the document is written out, so what it holds in
// memory is what one page needs. Fails with a report error when the
// document cannot be started or nothing was written.
class ReportPdfDocument
{
public:
    // `photographs`: about how many photographs will be embedded.
    explicit ReportPdfDocument(qsizetype photographs = 0);
    ~ReportPdfDocument();
    ReportPdfDocument(const ReportPdfDocument &) = delete;
    ReportPdfDocument &operator=(const ReportPdfDocument &) = delete;

    // Takes a prepared photograph into the document as it is (a JPEG of
    // one or three components), to be drawn with paintCover as often as
    // the pages show it; the PDF writer never encodes it again. A null
    // photograph when the bytes are no such JPEG.
    EmbeddedPhoto embedJpeg(QByteArray jpeg);

    // Places the blocks on as many pages as they need. Raises TaskCancelled
    // soon after `cancelled` is set, between blocks and between pages.
    void layOutPages(const QList<Block> &blocks, const PageFrame &frame,
                     std::shared_ptr<const std::atomic_bool> cancelled = nullptr);
    // Ends the document and writes it to `out`, a piece at a time. Raises
    // an Error with the system's reason when `out` takes a write short.
    void finish(QIODevice &out);
    // The same into memory, for a document known to be small.
    QByteArray finish();

private:
    struct Parts;
    std::unique_ptr<Parts> d;
};

// What `write` writes, in memory: for documents known to be small.
QByteArray writtenInMemory(const std::function<void(QIODevice &out)> &write);

// Raises TaskCancelled once `flag` is set; a null flag is never set. The
// builds call it between photographs and before the layout, so a cancelled
// report stops without laying out its pages.
void stopIfCancelled(const std::shared_ptr<const std::atomic_bool> &flag);

using PdfProgress = std::function<void(const QString &text)>;
using PdfBuild = std::function<void(QIODevice &out, const PdfProgress &)>;
// Runs `build` on a worker thread, writing into `file` (opened), and
// flushes that to the disk; the caller puts it in place (commits it) once
// the report still stands, or drops it. Its progress texts reach `progress`
// on the UI thread while `context` (an object of that thread) exists; its
// error is raised here.
QCoro::Task<> buildPdfInBackground(PdfBuild build, std::shared_ptr<AtomicFileWriter> file, QObject *context,
                                   PdfProgress progress);

} // namespace ostrel::pdf

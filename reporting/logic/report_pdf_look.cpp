#include "reporting/logic/report_pdf_look.h"

#include "common/atomic_file.h"
#include "common/worker_pool.h"
#include "common/task_runner.h"
#include "reporting/logic/report_errors.h"
#include "reporting/logic/report_memory.h"
#include "reporting/logic/report_pdf_embedding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfWriter>
#include <QDir>
#include <QTemporaryFile>

#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>
#include <QPen>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

namespace ostrel::pdf {

TextStyle style(double size, bool bold, QColor color, double lineSpacing, int maxLines, Qt::Alignment align)
{
    TextStyle s;
    s.font = pdf::font(size, bold);
    s.color = color;
    s.lineSpacing = lineSpacing;
    s.maxLines = maxLines;
    s.align = align;
    return s;
}

QString num(qint64 n) { return QString::number(n); }

QImage decodeUprightImage(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

QImage readReportLogo(const QString &path)
{
    try {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return decodeUprightImage(file.readAll());
    } catch (...) {
        qWarning("The report logo %s could not be read; the report goes without it.", qPrintable(path));
        return {};
    }
}

namespace {

[[noreturn]] void notSetAside()
{
    throw ReportStateError(QStringLiteral("The photographs could not be set aside for the PDF document "
                                          "(the temporary folder is full or cannot be written)."));
}

std::unique_ptr<QTemporaryFile> openTemporary()
{
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/ostrel-report-XXXXXX"));
    if (!file->open())
        return nullptr;
    return file;
}

} // namespace

struct ReportPdfDocument::Parts {
    // First in, last out: in place for everything the document allocates,
    // and what it freed goes back once it is all gone.
    ReportAllocatorScope allocator;
    // The pages as the writer writes them, with stand-ins for the
    // photographs; on disk, so no number of pages is held in memory.
    std::unique_ptr<QTemporaryFile> pages;
    std::unique_ptr<QPdfWriter> writer;
    QPainter painter;
    std::vector<EmbeddedJpeg> photos;
    // The photographs' JPEGs, written as each is embedded, so none is held
    // in memory until the document ends; opened with the first.
    std::unique_ptr<QTemporaryFile> spool;
};

ReportPdfDocument::ReportPdfDocument(qsizetype photographs) : d(std::make_unique<Parts>())
{
    d->photos.reserve(size_t(std::clamp<qsizetype>(photographs, 0, 1 << 20)));
    d->pages = openTemporary();
    if (!d->pages)
        throw ReportStateError(QStringLiteral("The PDF document could not be started "
                                              "(the temporary folder cannot be written)."));
    d->writer = std::make_unique<QPdfWriter>(d->pages.get());
    d->writer->setResolution(72);
    d->writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    d->writer->setCreator(QString());
    d->writer->setTitle(QString());
    if (!d->painter.begin(d->writer.get()))
        throw ReportStateError(QStringLiteral("The PDF document could not be started."));
    d->painter.setRenderHint(QPainter::Antialiasing);
    setMeasureDevice(d->writer.get());
}

ReportPdfDocument::~ReportPdfDocument()
{
    setMeasureDevice(nullptr);
    if (d->painter.isActive())
        d->painter.end();
}

void ReportPdfDocument::layOutPages(const QList<Block> &blocks, const PageFrame &frame,
                                    std::shared_ptr<const std::atomic_bool> cancelled)
{
    QPdfWriter *writer = d->writer.get();
    std::function<void()> checkpoint;
    if (cancelled)
        checkpoint = [cancelled]() { stopIfCancelled(cancelled); };
    layOut(d->painter, blocks, frame, [writer]() { return writer->newPage(); }, checkpoint);
}

EmbeddedPhoto ReportPdfDocument::embedJpeg(QByteArray jpeg)
{
    const std::optional<JpegFrame> frame = jpegFrame(jpeg);
    if (!frame)
        return {};
    if (!d->spool) {
        d->spool = openTemporary();
        if (!d->spool)
            notSetAside();
    }
    const qint64 offset = d->spool->size();
    if (!d->spool->seek(offset) || d->spool->write(jpeg) != jpeg.size())
        notSetAside();
    const qsizetype index = qsizetype(d->photos.size());
    d->photos.push_back({*frame, offset, jpeg.size()});
    return {embeddingStandIn(index), frame->size};
}

void ReportPdfDocument::finish(QIODevice &out)
{
    d->painter.end();
    QTemporaryFile &pages = *d->pages;
    const auto notWritten = []() {
        throw ReportStateError(QStringLiteral("The PDF document could not be written."));
    };
    if (!pages.isOpen() && !pages.open())
        notWritten();
    // The writer does not say when a write of its failed (a full disk); the
    // file does.
    if (!pages.flush() || pages.error() != QFileDevice::NoError || pages.size() <= 0)
        notWritten();
    if (d->spool && (!d->spool->flush() || d->spool->error() != QFileDevice::NoError))
        notWritten();
    writeWithPhotos(pages, d->photos, d->spool.get(), out);
    d->photos.clear();
    d->spool.reset();
}

QByteArray ReportPdfDocument::finish()
{
    return writtenInMemory([this](QIODevice &out) { finish(out); });
}

QByteArray writtenInMemory(const std::function<void(QIODevice &out)> &write)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    write(buffer);
    return bytes;
}

PageFrame reportPageFrame(const ReportPageFrameContent &content)
{
    // The logos are prepared once for every page.
    const QImage brand = content.brandLogo.isNull() ? QImage() : coverImage(content.brandLogo, QSizeF(30, 30));
    const QImage logo = content.workspaceLogo.isNull() ? QImage() : containImage(content.workspaceLogo, QSizeF(28, 28));
    PageFrame frame;
    frame.headerHeight = [](int page) { return page == 1 ? 0.0 : 44.0; };
    frame.footerHeight = 20;
    frame.paintFrame = [content, brand, logo](QPainter &p, int page, int pageCount) {
        if (page > 1) {
            const double top = kMarginTop;
            double x = kMarginLeft;
            if (!brand.isNull()) {
                p.drawImage(QRectF(x, top, 30, 30), brand);
                x += 36;
            } else {
                p.fillRect(QRectF(x, top + 1, 28, 28), kNavy);
                paintText(p, QRectF(x, top + 7, 28, 16), QStringLiteral("O"),
                          style(12, true, kWhite, 1.0, 1, Qt::AlignHCenter));
                x += 34;
            }
            paintText(p, QRectF(x, top + 2, 200, 16), QStringLiteral("OSTREL"), style(13, true, kNavy));
            paintText(p, QRectF(x, top + 19, 200, 10), content.reportKind, style(7, false, kMuted));
            double right = kPageWidth - kMarginRight;
            if (!logo.isNull()) {
                const QSizeF size(logo.width() / kImagePixelsPerPoint, logo.height() / kImagePixelsPerPoint);
                p.drawImage(QRectF(right - 28 + (28 - size.width()) / 2, top + 1 + (28 - size.height()) / 2,
                                   size.width(), size.height()),
                            logo);
                right -= 34;
            }
            paintText(p, QRectF(right - 260, top + 9, 260, 12), content.workspaceName,
                      style(9, true, kNavy, 1.0, 1, Qt::AlignRight));
            p.setPen(QPen(kLine, 0.5));
            p.drawLine(QPointF(kMarginLeft, top + 36), QPointF(kPageWidth - kMarginRight, top + 36));
        }
        const double footerTop = kPageHeight - kMarginBottom - 14;
        p.setPen(QPen(kLine, 0.5));
        p.drawLine(QPointF(kMarginLeft, footerTop), QPointF(kPageWidth - kMarginRight, footerTop));
        paintText(p, QRectF(kMarginLeft, footerTop + 4, 360, 10), content.footerNote, style(7, false, kMuted, 1.0, 1));
        paintText(p, QRectF(kPageWidth - kMarginRight - 150, footerTop + 4, 150, 10),
                  QStringLiteral("Page ") + num(page) + QStringLiteral(" of ") + num(pageCount),
                  style(7, false, kMuted, 1.0, 1, Qt::AlignRight));
    };
    return frame;
}

void stopIfCancelled(const std::shared_ptr<const std::atomic_bool> &flag)
{
    if (flag && flag->load())
        throw TaskCancelled();
}

QCoro::Task<> buildPdfInBackground(PdfBuild build, std::shared_ptr<AtomicFileWriter> file, QObject *context,
                                   PdfProgress progress)
{
    QPointer<QObject> guard(context);
    PdfProgress forward = [guard, progress](const QString &text) {
        if (!progress || !guard)
            return;
        // Queued on the application object, never on the context: this runs
        // on the worker, and the UI thread may delete the context between the
        // check above and the queueing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, progress, text]() {
                if (guard)
                    progress(text);
            },
            Qt::QueuedConnection);
    };
    // Made here, on the thread that owns the file; the worker only writes.
    QIODevice *out = &file->device();
    // The worker keeps the file while it writes, should this task be gone,
    // and lets it go before it says it is done: the task's end is then the
    // file's end (a dropped one is gone when the task is).
    QFuture<std::exception_ptr> running = QtConcurrent::run(
        workerPool(), [build = std::move(build), forward, file, out]() mutable -> std::exception_ptr {
            std::exception_ptr error;
            try {
                // Around all the report allocates, its photographs' decodes
                // included: the trim comes when all of it is freed.
                const ReportAllocatorScope allocator;
                build(*out, forward);
                if (const std::optional<QString> failed = file->sync())
                    throw Error(QStringLiteral("The report could not be written: ") + *failed);
            } catch (...) {
                error = std::current_exception();
            }
            file.reset();
            return error;
        });
    std::exception_ptr error = co_await running;
    if (error)
        std::rethrow_exception(error);
}

} // namespace ostrel::pdf

#pragma once
// Reading a written report back with poppler's tools: the text of each page
// and the height of every word as drawn (which shows a block that was
// shrunk to fit a page), and the images with the page they are on.
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ostrel::test {

// The text of every page, in order (pdftotext ends each page with a form feed).
inline QStringList pdfPages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(120000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

struct PdfWord
{
    int page = 0; // from 1
    QString text;
    double height = 0; // points
    double top = 0;    // points from the page's top
};

inline QList<PdfWord> pdfWords(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    p.waitForFinished(120000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression tag(
        QStringLiteral("<page |<word xMin=\"[^\"]+\" yMin=\"([^\"]+)\" xMax=\"[^\"]+\" yMax=\"([^\"]+)\">([^<]*)</word>"));
    QList<PdfWord> words;
    int page = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            continue;
        }
        words.append({page, m.captured(3), m.captured(2).toDouble() - m.captured(1).toDouble(), m.captured(1).toDouble()});
    }
    return words;
}

struct PdfImage
{
    int page = 0;
    int width = 0;
    int height = 0;
    QString type; // "image", "smask"
    int object = 0; // the PDF object drawn; one object may be drawn many times
};

// The images of `pdfimages -list`; empty when the tool is missing.
inline QList<PdfImage> pdfImages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    p.waitForFinished(120000);
    QList<PdfImage> images;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    for (qsizetype i = 2; i < lines.size(); ++i) { // two header lines
        const QStringList f = lines.at(i).simplified().split(u' ');
        if (f.size() > 4)
            images.append({f.at(0).toInt(), f.at(3).toInt(), f.at(4).toInt(), f.at(2), f.value(10).toInt()});
    }
    return images;
}

// What `qpdf --check` says of a file, and whether it found it sound.
struct PdfCheck
{
    bool sound = false;
    QString output;
};
inline PdfCheck qpdfCheck(const QString &path)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    p.waitForFinished(300000);
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, QString::fromUtf8(p.readAll())};
}

} // namespace ostrel::test

/*
 * Trimming, blank tests, white-space collapsing, strict percent-decoding and image-extension
 * checks, all built on the single white-space set isOstrelSpace.
 */
#include "workspace/logic/text_rules.h"

#include "common/hex_digits.h"

#include <QStringDecoder>

namespace ostrel {

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isOstrelSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isOstrelSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimmedText(const QString &text)
{
    const QStringView view = trimmedView(text);
    // An equal size means nothing was trimmed, so the original string is returned and its data is
    // shared rather than copied.
    if (view.size() == text.size())
        return text; // shares the data
    return view.toString();
}

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isOstrelSpace(c.unicode()))
            return false;
    }
    return true;
}

QString collapseWhitespace(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (isOstrelSpace(c.unicode())) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !out.isEmpty())
            out.append(QLatin1Char(' '));
        pendingSpace = false;
        out.append(c);
    }
    return out;
}

std::optional<QString> percentDecodeStrict(QStringView text)
{
    // Without any "%" the text comes back as it is, with nothing checked.
    if (!text.contains(QLatin1Char('%')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    // Escaped bytes are gathered and decoded together, so %C3%A9 becomes one character. A literal
    // character flushes the run first, so a sequence broken by one fails.
    QByteArray bytes; // a run of escaped bytes, decoded as UTF-8 at its end
    auto flush = [&]() -> bool {
        if (bytes.isEmpty())
            return true;
        // Each run gets a fresh stateless decoder, so an incomplete sequence at the run's end,
        // such as a lone %C3, counts as an error.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString part = decoder.decode(bytes);
        if (decoder.hasError())
            return false;
        out.append(part);
        bytes.clear();
        return true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('%')) {
            // Two characters must follow the "%": a trailing "%4" gives nothing.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexDigitValue(text[i + 1].unicode());
            const int lo = hexDigitValue(text[i + 2].unicode());
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // For example, "%2F" gives 2*16+15 = 47, the byte of "/".
            bytes.append(char(hi * 16 + lo));
            i += 2;
            continue;
        }
        if (!flush())
            return std::nullopt;
        out.append(c);
    }
    if (!flush())
        return std::nullopt;
    return out;
}

bool endsWithImageExtension(QStringView text)
{
    // Case-insensitive compare of the ASCII extension equals comparing the
    // lower-cased text.
    for (const char *ext : {".jpg", ".jpeg", ".png", ".webp"}) {
        if (text.endsWith(QLatin1StringView(ext), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace ostrel

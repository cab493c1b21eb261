/*
 * Splits a pin's description into labelled fields: each label from a fixed list, followed by a
 * colon, starts a field that runs to the next label or to the end of the text. DescriptionFields
 * keeps the key/value pairs in first-insertion order. The parser also makes a display label from a
 * pin id's last run of digits, and pulls image names out of the audit photo section, falling back
 * to the whole text. The regular expressions are built once per thread and reused.
 */
#include "workspace/logic/description_parser.h"

#include "workspace/logic/text_rules.h"

#include <QRegularExpression>

namespace ostrel {

// Linear scan; insert keeps keys unique, so the first hit is the only one. An absent key gives a
// null QString.
QString DescriptionFields::value(QStringView key) const
{
    for (const auto &e : m_entries) {
        if (e.first == key)
            return e.second;
    }
    return QString();
}

bool DescriptionFields::contains(QStringView key) const
{
    for (const auto &e : m_entries) {
        if (e.first == key)
            return true;
    }
    return false;
}

QStringList DescriptionFields::keys() const
{
    QStringList out;
    for (const auto &e : m_entries)
        out.append(e.first);
    return out;
}

// A repeated key keeps the place of its first insert and takes the newest value, so "Note: a …
// Note: b" leaves note = "b" where the first note stood.
void DescriptionFields::insert(const QString &key, const QString &value)
{
    for (auto &e : m_entries) {
        if (e.first == key) {
            e.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

namespace {

// Wraps the shared space set in brackets, so the patterns count the same characters as white space
// as the rest of the text rules do.
QString spaceClass() { return QLatin1Char('[') + QLatin1StringView(kOstrelSpaceClass) + QLatin1Char(']'); }

// The patterns are thread-local: every match holds a reference to its
// pattern, and the pins of a large workspace are parsed on all the
// workers at once, which then contended for one shared reference count.
// The labels are found in the description as it is, not in a copy with its
// white space collapsed (a description may be hundreds of megabytes): a
// space in a label stands for any run of white space.
const QRegularExpression &labelPattern()
{
    // Each label's words are escaped and joined by "one or more spaces". The labels become
    // alternatives of one group, which must be followed by a colon. For example, "Audit\n
    // information:" still matches the "Audit information" label.
    thread_local const QRegularExpression re = [] {
        QStringList escaped;
        for (const QString &label : OstrelDescriptionParser::labels()) {
            QStringList words;
            for (const QString &word : label.split(QLatin1Char(' ')))
                words.append(QRegularExpression::escape(word));
            escaped.append(words.join(spaceClass() + QLatin1Char('+')));
        }
        QRegularExpression r(QLatin1Char('(') + escaped.join(QLatin1Char('|')) + QStringLiteral("):"),
                             QRegularExpression::CaseInsensitiveOption);
        r.optimize();
        return r;
    }();
    return re;
}

} // namespace

const QStringList &OstrelDescriptionParser::labels()
{
    static const QStringList list = {
        QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Coordinates"),
        QStringLiteral("Files"), QStringLiteral("File"), QStringLiteral("Title"),
        QStringLiteral("Audit information"), QStringLiteral("Asset Type"), QStringLiteral("Surface"),
        QStringLiteral("Model/Type"), QStringLiteral("Model"), QStringLiteral("Type"),
        QStringLiteral("Specification"), QStringLiteral("Nozzle"), QStringLiteral("Automation responds"),
        QStringLiteral("Automation response"), QStringLiteral("Control response"),
        QStringLiteral("Functionality"), QStringLiteral("Functional condition"),
        QStringLiteral("Audit photos"), QStringLiteral("Audit photo"), QStringLiteral("Audit pictures"),
        QStringLiteral("Audit picture"), QStringLiteral("Note"), QStringLiteral("Audit note"),
        QStringLiteral("Work note"), QStringLiteral("Work status"), QStringLiteral("Manager note"),
        QStringLiteral("Assigned"), QStringLiteral("Messages"),
    };
    return list;
}

QString OstrelDescriptionParser::normalize(QStringView description)
{
    return collapseWhitespace(description);
}

void OstrelDescriptionParser::forEachField(QStringView description,
                                           const std::function<void(const QString &, QStringView)> &field)
{
    // Text before the first label belongs to no field and is dropped. With no label at all,
    // `field` is never called.
    QRegularExpressionMatchIterator it = labelPattern().globalMatch(description);
    if (!it.hasNext())
        return;
    QRegularExpressionMatch hit = it.next();
    // Each value ends where the next match starts, so the loop always reads one match ahead. For
    // example, "Title: A Note: B" gives the key "title" with the value " A " and the key "note"
    // with the value " B".
    for (;;) {
        const bool last = !it.hasNext();
        QRegularExpressionMatch next = last ? QRegularExpressionMatch() : it.next();
        const qsizetype valueStart = hit.capturedEnd(0);
        const qsizetype valueEnd = last ? description.size() : next.capturedStart(0);
        // The key is the label text as it was matched, passed through collapseWhitespace and
        // lower-cased, so any case or spacing of one label gives one key.
        field(collapseWhitespace(hit.capturedView(1)).toLower(),
              description.sliced(valueStart, valueEnd - valueStart));
        if (last)
            return;
        hit = std::move(next);
    }
}

DescriptionFields OstrelDescriptionParser::parse(QStringView description)
{
    DescriptionFields out;
    forEachField(description, [&out](const QString &key, QStringView value) {
        // Blank values are skipped, so an empty repeat of a label never overwrites an earlier
        // filled one.
        if (!isBlank(value))
            out.insert(key, collapseWhitespace(value));
    });
    return out;
}

QString OstrelDescriptionParser::pinLabel(QStringView pinId)
{
    auto isDigit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    // The last run of ASCII digits; when it ends the id right after an
    // underscore, both rules give the same digits.
    qsizetype end = pinId.size();
    // For example, "pin_42a" stops `end` after the "2", and `start` backs up to the "4", giving
    // "Pin #42".
    while (end > 0 && !isDigit(pinId[end - 1]))
        --end;
    if (end == 0)
        return QStringLiteral("Imported pin");
    qsizetype start = end;
    while (start > 0 && isDigit(pinId[start - 1]))
        --start;
    return QStringLiteral("Pin #") + pinId.sliced(start, end - start).toString();
}

QStringList OstrelDescriptionParser::photoTokens(QStringView text)
{
    QStringList out;
    const QStringView trimmed = trimmedView(text);
    if (trimmed.isEmpty())
        return out;
    // Commas, semicolons and white space all split tokens. Only pieces ending in an image
    // extension are kept, so "a.jpg, see b.png" gives "a.jpg" and "b.png".
    auto isSeparator = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char(';') || isOstrelSpace(c.unicode());
    };
    qsizetype i = 0;
    const qsizetype n = trimmed.size();
    while (i < n) {
        while (i < n && isSeparator(trimmed[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isSeparator(trimmed[i]))
            ++i;
        const QStringView piece = trimmed.sliced(start, i - start);
        if (!piece.isEmpty() && endsWithImageExtension(piece))
            out.append(piece.toString());
    }
    return out;
}

QStringList OstrelDescriptionParser::auditPhotoTokensFromDescription(QStringView description)
{
    // Read where the text lies: the patterns take any run of white space
    // where one would be, and the photo names are the same either way.
    if (isBlank(description))
        return {};
    // The capture takes everything after "audit photo(s)" and the optional colon, across lines. It
    // is then cut at the first label of a following section, such as messages, a work note or a
    // status.
    thread_local const QRegularExpression mark(
        QStringLiteral("audit%1+photos?%1*:?%1*(.*)").arg(spaceClass()),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    thread_local const QRegularExpression stop(
        QStringLiteral("\\b(messages?|operational%1+photos?|work%1+note|status|assigned)%1*:").arg(spaceClass()),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = mark.match(description);
    if (m.hasMatch()) {
        QStringView rest = m.capturedView(1);
        const QRegularExpressionMatch s = stop.match(rest);
        if (s.hasMatch())
            rest = rest.first(s.capturedStart(0));
        QStringList tokens = photoTokens(rest);
        if (!tokens.isEmpty())
            return tokens;
    }
    // Also reached when the audit section holds no image names, so photos named anywhere in the
    // text are still found.
    return photoTokens(description);
}

} // namespace ostrel

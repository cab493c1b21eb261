#include "workspace/logic/description_parser.h"

#include "workspace/logic/text_rules.h"

#include <QRegularExpression>

namespace ostrel {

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

QString spaceClass() { return QLatin1Char('[') + QLatin1StringView(kOstrelSpaceClass) + QLatin1Char(']'); }

// The patterns are thread-local: every match holds a reference to its
// pattern, and the pins of a large workspace are parsed on all the
// workers at once, which then contended for one shared reference count.
const QRegularExpression &labelPattern()
{
    thread_local const QRegularExpression re = [] {
        QStringList escaped;
        for (const QString &label : OstrelDescriptionParser::labels())
            escaped.append(QRegularExpression::escape(label));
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

DescriptionFields OstrelDescriptionParser::parse(QStringView description)
{
    DescriptionFields out;
    const QString text = normalize(description);
    if (text.isEmpty())
        return out;
    struct Hit {
        qsizetype start;
        qsizetype end;
        QString key;
    };
    QList<Hit> hits;
    QRegularExpressionMatchIterator it = labelPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        hits.append({m.capturedStart(0), m.capturedEnd(0), trimmedText(m.captured(1).toLower())});
    }
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const qsizetype valueEnd = i + 1 < hits.size() ? hits[i + 1].start : text.size();
        const QStringView value =
            trimmedView(QStringView(text).sliced(hits[i].end, valueEnd - hits[i].end));
        if (!value.isEmpty())
            out.insert(hits[i].key, value.toString());
    }
    return out;
}

QString OstrelDescriptionParser::pinLabel(QStringView pinId)
{
    auto isDigit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    // The last run of ASCII digits; when it ends the id right after an
    // underscore, both rules give the same digits.
    qsizetype end = pinId.size();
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
    const QString text = normalize(description);
    if (text.isEmpty())
        return {};
    thread_local const QRegularExpression mark(
        QStringLiteral("audit%1+photos?%1*:?%1*(.*)").arg(spaceClass()),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    thread_local const QRegularExpression stop(
        QStringLiteral("\\b(messages?|operational%1+photos?|work%1+note|status|assigned)%1*:").arg(spaceClass()),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = mark.match(text);
    if (m.hasMatch()) {
        QStringView rest = m.capturedView(1);
        const QRegularExpressionMatch s = stop.match(rest);
        if (s.hasMatch())
            rest = rest.first(s.capturedStart(0));
        QStringList tokens = photoTokens(rest);
        if (!tokens.isEmpty())
            return tokens;
    }
    return photoTokens(text);
}

} // namespace ostrel

#include "pins/logic/description_edit.h"

#include "workspace/logic/description_parser.h"
#include "workspace/logic/text_rules.h"

#include <QRegularExpression>

#include <algorithm>

namespace ostrel {

namespace {

QString spaceClass() { return QLatin1Char('[') + QLatin1StringView(kOstrelSpaceClass) + QLatin1Char(']'); }

// The reader's labels, matched in the stored text as it was written: the
// reader collapses white space first, so a space inside a label stands for
// any run of white space here.
const QRegularExpression &rawLabelPattern()
{
    static const QRegularExpression re = [] {
        QStringList alternatives;
        for (const QString &label : OstrelDescriptionParser::labels()) {
            QStringList words = label.split(QLatin1Char(' '));
            for (QString &word : words)
                word = QRegularExpression::escape(word);
            alternatives << words.join(spaceClass() + QLatin1Char('+'));
        }
        QRegularExpression r(QLatin1Char('(') + alternatives.join(QLatin1Char('|')) + QStringLiteral("):"),
                             QRegularExpression::CaseInsensitiveOption);
        r.optimize();
        return r;
    }();
    return re;
}

// White space and whole HTML tags at the start or the end of a value: they
// belong to the layout around the value, not to the value.
const QRegularExpression &leadingMarkup()
{
    static const QRegularExpression re(QStringLiteral("^(?:%1|</?[A-Za-z][A-Za-z0-9]*[^<>]*>)*").arg(spaceClass()));
    return re;
}

const QRegularExpression &trailingMarkup()
{
    static const QRegularExpression re(QStringLiteral("(?:%1|</?[A-Za-z][A-Za-z0-9]*[^<>]*>)*$").arg(spaceClass()));
    return re;
}

bool looksLikeHtml(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<(?:br|p|div|span|b|i|u|strong|em|table|tr|td|li|font|html|body)"
                                                       "\\b[^<>]*>|</[A-Za-z][A-Za-z0-9]*>"),
                                        QRegularExpression::CaseInsensitiveOption);
    return tag.match(text).hasMatch();
}

struct LabelledValue {
    QString key;          // lower case, single spaces, as the reader keys it
    qsizetype labelStart; // where the label starts
    qsizetype valueStart; // after the colon
    qsizetype valueEnd;   // the next label, or the end of the text
    bool read;            // the reader keeps it (not blank)
};

QList<LabelledValue> labelledValues(const QString &text)
{
    QList<LabelledValue> out;
    QRegularExpressionMatchIterator it = rawLabelPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!out.isEmpty())
            out.last().valueEnd = m.capturedStart(0);
        out.append({collapseWhitespace(m.capturedView(1)).toLower(), m.capturedStart(0), m.capturedEnd(0), text.size(),
                    false});
    }
    for (LabelledValue &v : out)
        v.read = !isBlank(QStringView(text).sliced(v.valueStart, v.valueEnd - v.valueStart));
    return out;
}

// The occurrence the reader takes for the first of `keys` it holds: the
// last non-blank one. Failing that, the last blank occurrence of a key, to
// fill in where the label already stands.
const LabelledValue *occurrenceFor(const QList<LabelledValue> &values, const QStringList &keys)
{
    for (const QString &key : keys)
        for (auto it = values.crbegin(); it != values.crend(); ++it)
            if (it->key == key && it->read)
                return &*it;
    for (const QString &key : keys)
        for (auto it = values.crbegin(); it != values.crend(); ++it)
            if (it->key == key)
                return &*it;
    return nullptr;
}

struct Splice {
    qsizetype from;
    qsizetype to;
    QString text;
};

// `core` (no white space at either end) as the reader shows it, with the
// stored range each shown character came from.
struct Shown {
    QString text;
    QList<qsizetype> from, to;
};

Shown shown(QStringView core)
{
    Shown s;
    for (qsizetype i = 0; i < core.size();) {
        if (isOstrelSpace(core[i].unicode())) {
            const qsizetype start = i;
            while (i < core.size() && isOstrelSpace(core[i].unicode()))
                ++i;
            s.text += QLatin1Char(' ');
            s.from << start;
            s.to << i;
        } else {
            s.text += core[i];
            s.from << i;
            s.to << i + 1;
            ++i;
        }
    }
    return s;
}

// Replaces the stored value `core` (starting at `offset`) so that it reads
// `value`. What the field showed and still holds at its start and end is
// left as stored, so an edit of one word keeps the value's line breaks.
Splice spliceValue(QStringView core, qsizetype offset, const QString &value)
{
    const Shown old = shown(core);
    const QString &o = old.text;
    qsizetype p = 0;
    while (p < o.size() && p < value.size() && o[p] == value[p])
        ++p;
    qsizetype s = 0;
    while (s < o.size() - p && s < value.size() - p && o[o.size() - 1 - s] == value[value.size() - 1 - s])
        ++s;
    QString inserted = value.mid(p, value.size() - p - s);
    const bool onlyInserted = p == o.size() - s;
    // Words added after a stored line break go before it ("leaks badly\nat",
    // not "leaks\nbadly at"): the break stays after the words it followed.
    if (onlyInserted && p > 0 && o[p - 1] == QLatin1Char(' ') && inserted.endsWith(QLatin1Char(' '))) {
        inserted = QLatin1Char(' ') + inserted.chopped(1);
        --p;
    }
    const qsizetype from = p < o.size() ? old.from[p] : core.size();
    const qsizetype to = onlyInserted ? from : old.to[o.size() - s - 1];
    return {offset + from, offset + to, inserted};
}

// The shown value without the markup the stored value carries around it,
// when the manager left that markup in the field.
QString withoutEdgeMarkup(QString value, const QString &leading, const QString &trailing)
{
    const QString lead = collapseWhitespace(leading), trail = collapseWhitespace(trailing);
    if (!lead.isEmpty() && value.startsWith(lead))
        value = value.mid(lead.size()).trimmed();
    if (!trail.isEmpty() && value.endsWith(trail))
        value = value.chopped(trail.size()).trimmed();
    return value;
}

Splice spliceFor(const QString &text, const LabelledValue &at, const QString &value)
{
    if (value.isEmpty()) {
        // The whole labelled value goes; at the end, with the break before it.
        qsizetype from = at.labelStart;
        if (at.valueEnd == text.size())
            while (from > 0 && isOstrelSpace(text[from - 1].unicode()))
                --from;
        return {from, at.valueEnd, QString()};
    }
    const QStringView span = QStringView(text).sliced(at.valueStart, at.valueEnd - at.valueStart);
    const qsizetype coreStart = leadingMarkup().match(span).capturedLength(0);
    const qsizetype coreEnd =
        std::max(coreStart, span.size() - trailingMarkup().match(span.sliced(coreStart)).capturedLength(0));
    if (coreStart == coreEnd) {
        // A label without a value: the value goes right after the colon.
        const bool touching = span.isEmpty() && at.valueEnd < text.size();
        return {at.valueStart, at.valueStart, QLatin1Char(' ') + value + (touching ? QStringLiteral(" ") : QString())};
    }
    const QString bare = withoutEdgeMarkup(value, span.first(coreStart).toString(), span.sliced(coreEnd).toString());
    return spliceValue(span.sliced(coreStart, coreEnd - coreStart), at.valueStart + coreStart, bare);
}

} // namespace

QString applyDescriptionEdits(const QString &description, const QList<DescriptionFieldEdit> &edits)
{
    const QList<LabelledValue> values = labelledValues(description);
    QList<Splice> splices;
    QStringList added;
    for (const DescriptionFieldEdit &edit : edits) {
        const QString value = edit.value.trimmed();
        if (const LabelledValue *at = occurrenceFor(values, edit.keys))
            splices << spliceFor(description, *at, value);
        else if (!value.isEmpty())
            added << edit.label + QStringLiteral(": ") + value;
    }
    std::sort(splices.begin(), splices.end(), [](const Splice &a, const Splice &b) { return a.from > b.from; });
    QString out = description;
    for (const Splice &s : splices)
        out.replace(s.from, s.to - s.from, s.text);
    if (added.isEmpty())
        return out;
    if (isBlank(out))
        return added.join(QLatin1Char('\n'));
    const bool html = looksLikeHtml(out);
    const QString separator = html ? QStringLiteral("<br>") : QStringLiteral("\n");
    if (html || !out.endsWith(QLatin1Char('\n')))
        out += separator;
    return out + added.join(separator);
}

} // namespace ostrel

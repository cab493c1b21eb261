/*
 * Cleans the free text users type into asset fields so both reports print it the same way. Three
 * lazily built case-insensitive expressions find where one labelled value runs on into the next,
 * and cutBefore, withoutTrailingSeparators and trimming cut a value down to its own text. The two
 * normalisers then map that cleaned text onto small fixed vocabularies. They test phrases in a set
 * order, because an earlier, broader test must not catch text a later one is meant for.
 * reportPercent works only in whole numbers.
 */
#include "reporting/logic/report_text.h"

#include "workspace/logic/text_rules.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

// Labels that end a field value. Unlike titleCutLabel, a "pin note:" label does not cut here.
const QRegularExpression &metadataLabel()
{
    static const QRegularExpression re(
        QStringLiteral("\\b(?:normal\\s+pin\\s+photos?|operational\\s+photos?|audit\\s+photos?|"
                       "assessment\\s+photos?|messages?)\\s*:"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The same labels as metadataLabel plus "pin note(s):", so a title never carries an old pin note
// into the heading.
const QRegularExpression &titleCutLabel()
{
    static const QRegularExpression re(
        QStringLiteral("\\b(?:pin\\s+notes?|normal\\s+pin\\s+photos?|operational\\s+photos?|audit\\s+photos?|"
                       "assessment\\s+photos?|messages?)\\s*:"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Captures, lazily, the text after "pin note:" up to the first following known label followed by a
// colon, or to the end of the text when no such label follows.
const QRegularExpression &legacyPinNote()
{
    static const QRegularExpression re(
        QStringLiteral("\\bpin\\s+notes?\\s*:\\s*(.*?)(?=\\b(?:normal\\s+pin\\s+photos?|operational\\s+photos?|"
                       "audit\\s+photos?|assessment\\s+photos?|messages?|asset\\s+type|surface|model/type|model|"
                       "specification|functionality|functional\\s+condition|automation\\s+response|"
                       "control\\s+response)\\s*:|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isSeparator(QChar c)
{
    const char16_t u = c.unicode();
    // Blanks as isOstrelSpace counts them, plus the five punctuation marks that users put between
    // values.
    return isOstrelSpace(u) || u == u'|' || u == u';' || u == u',' || u == u':' || u == u'-';
}

// Removes a trailing run of blanks and "|;,:-", then trims.
QString withoutTrailingSeparators(QStringView text)
{
    // Walks back from the end while the character is a separator, so "Valve A | - " keeps "Valve
    // A".
    qsizetype end = text.size();
    while (end > 0 && isSeparator(text[end - 1]))
        --end;
    return trimmedText(text.left(end).toString());
}

// The text before the first match of `label`, trimmed; the whole text when
// there is none. Plain texts without a colon cannot hold a label and skip
// the expression.
QString cutBefore(const QString &text, const QRegularExpression &label)
{
    // The colon test is cheaper than running the expression. Every label pattern ends in a colon,
    // so a text with no colon can never match.
    if (!text.contains(QLatin1Char(':')))
        return text;
    const QRegularExpressionMatch m = label.match(text);
    if (!m.hasMatch())
        return text;
    return trimmedText(text.left(m.capturedStart()));
}

bool containsAny(const QString &t, std::initializer_list<const char16_t *> needles)
{
    for (const char16_t *n : needles) {
        if (t.contains(QStringView(n)))
            return true;
    }
    return false;
}

bool equalsAny(const QString &t, std::initializer_list<const char16_t *> values)
{
    for (const char16_t *v : values) {
        if (t == QStringView(v))
            return true;
    }
    return false;
}

// `word` at the start of `t`, followed by a word boundary.
bool startsWithWord(const QString &t, QStringView word)
{
    // Matches "yes" and "yes, fully" but not "yesterday": the character after the word must not be
    // an ASCII letter, digit or underscore.
    if (!t.startsWith(word))
        return false;
    if (t.size() == word.size())
        return true;
    // A word character in the ASCII sense, as a word boundary reads it.
    const char16_t next = t.at(word.size()).unicode();
    const bool wordChar = (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z')
                          || (next >= u'0' && next <= u'9') || next == u'_';
    return !wordChar;
}

} // namespace

QString assetReportStripMetadata(QStringView text)
{
    // Example: "Working | Audit photos: 3" is cut to "Working |", and the trailing " |" is then
    // removed, leaving "Working".
    const QString collapsed = collapseWhitespace(text);
    if (collapsed.isEmpty())
        return QString();
    return withoutTrailingSeparators(cutBefore(collapsed, metadataLabel()));
}

QString assetReportCleanTitle(QStringView title, QStringView fallbackName)
{
    QString text = collapseWhitespace(title);
    // The fallback is used only when the title collapses to nothing. A title made only of a label
    // still cleans to empty and becomes "Asset".
    if (text.isEmpty())
        text = collapseWhitespace(fallbackName);
    const QString cleaned = withoutTrailingSeparators(cutBefore(text, titleCutLabel()));
    return cleaned.isEmpty() ? QStringLiteral("Asset") : cleaned;
}

QString assetReportLegacyPinNote(QStringView description)
{
    QString text = description.toString();
    // Newlines become spaces first because "." in the expression does not match a newline. Without
    // this, a note spread over several lines would be cut at the first line break.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = collapseWhitespace(text);
    if (text.isEmpty() || !text.contains(QLatin1Char(':')))
        return QString();
    const QRegularExpressionMatch m = legacyPinNote().match(text);
    if (!m.hasMatch())
        return QString();
    return trimmedText(m.captured(1));
}

QString assetReportNormaliseFunctionality(QStringView text)
{
    const QString s = assetReportStripMetadata(text);
    const QString t = trimmedText(s.toLower());
    // Checks run from pending, to failure, to working. "not working" contains "working", so the
    // failure test has to come before the working test.
    if (t.isEmpty() || t == u"not recorded" || containsAny(t, {u"not assessed", u"pending", u"needs review"}))
        return QStringLiteral("Condition pending");
    if (containsAny(t, {u"not working", u"failed", u"fault", u"poor", u"requires attention"}))
        return QStringLiteral("Requires attention");
    if (t.contains(u"working") || t == u"good" || t == u"functional")
        return QStringLiteral("Working");
    // Any other text is kept only when it is 42 characters or shorter; longer text counts as
    // pending.
    return s.size() <= 42 ? s : QStringLiteral("Condition pending");
}

QString assetReportNormaliseAutomation(QStringView text)
{
    const QString s = assetReportStripMetadata(text);
    const QString t = trimmedText(s.toLower());
    // "none" is caught here before the word test for "no" below runs.
    if (t.isEmpty() || equalsAny(t, {u"not recorded", u"none", u"n/a"}))
        return QStringLiteral("Not recorded");
    if (startsWithWord(t, u"yes") || t == u"responsive" || t == u"responds")
        return QStringLiteral("Yes");
    // "not responsive" does not count as the word "no", because the next character, "t", is a word
    // character. The exact comparison on this line catches it instead.
    if (startsWithWord(t, u"no") || t == u"not responsive" || t == u"does not respond")
        return QStringLiteral("No");
    if (startsWithWord(t, u"unsure") || startsWithWord(t, u"unknown") || startsWithWord(t, u"uncertain"))
        return QStringLiteral("Unsure");
    if (containsAny(t, {u"not assessed", u"pending"}))
        return QStringLiteral("Not recorded");
    // As with conditions, other text is kept only up to 36 characters; longer text reads as "Not
    // recorded".
    return s.size() <= 36 ? s : QStringLiteral("Not recorded");
}

bool assetReportRequiresAttention(QStringView functionalCondition)
{
    const QString t = functionalCondition.toString().toLower();
    return t == u"requires attention" || containsAny(t, {u"not working", u"fault", u"poor"});
}

QString reportPercent(qint64 count, qint64 total)
{
    if (total == 0)
        return QStringLiteral("0%");
    // Tenths of a percent: count * 1000 / total, rounded half up, exactly.
    const bool negative = (count < 0) != (total < 0);
    const unsigned long long n = static_cast<unsigned long long>(count < 0 ? -count : count) * 1000ULL;
    const unsigned long long d = static_cast<unsigned long long>(total < 0 ? -total : total);
    // Rounds half up on the magnitude. For 1 of 3: n=1000, d=3, so (2000+3)/6 gives 333 tenths,
    // printed as "33.3%".
    unsigned long long tenths = (2 * n + d) / (2 * d);
    // For a negative share, an exact half has already been pushed away from zero. Example: -1 of
    // 16 gives 63 tenths; the remainder 2000%32 equals 16, so one tenth comes off and it prints
    // "-6.2%".
    if (negative && (2 * n) % (2 * d) == d)
        --tenths; // an exact half rounds up, towards the larger value
    const QString digits = QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
    // No minus sign is printed when the share rounds to zero tenths, so a tiny negative share
    // reads "0.0%".
    return (negative && tenths != 0 ? QStringLiteral("-") : QString()) + digits + QLatin1Char('%');
}

} // namespace ostrel

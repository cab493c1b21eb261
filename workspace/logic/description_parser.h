#pragma once
// Reads a pin's description: a run of labelled values ("Asset Type: Valve
// Note: leaking ..."), each a label from a fixed list, a colon and the
// value. Also forms the short pin label and picks photo file names out of
// free text. Pure functions; they never fail.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace ostrel {

// Label -> value, keyed by lower-case label, in the order the labels were
// first found.
class DescriptionFields
{
public:
    QString value(QStringView key) const; // empty when absent
    bool contains(QStringView key) const;
    QStringList keys() const;
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<QPair<QString, QString>> &entries() const { return m_entries; }
    // Replaces the value of an existing key in place, else appends.
    void insert(const QString &key, const QString &value);

private:
    QList<QPair<QString, QString>> m_entries;
};

class OstrelDescriptionParser
{
public:
    // The 30 labels, in the order they are tried at each position.
    static const QStringList &labels();

    // Line feeds and runs of white space become one space; trimmed.
    static QString normalize(QStringView description);

    // The labelled values; each value with its white space collapsed.
    static DescriptionFields parse(QStringView description);
    // Calls `field` with each label found (lower case, as parse() keys it)
    // and its value as it lies in `description` (untrimmed, possibly blank),
    // in order; parse() without a copy of each value.
    static void forEachField(QStringView description,
                             const std::function<void(const QString &key, QStringView value)> &field);
    // "Pin #17" for "manager_17", "Pin #7" for "A12B7", else "Imported pin".
    static QString pinLabel(QStringView pinId);
    // The pieces of `text` (split at commas, semicolons and white space) that
    // end in an image extension, in order, duplicates kept.
    static QStringList photoTokens(QStringView text);
    // The image names after an "Audit photo(s)" mark, up to the next
    // messages/operational photos/work note/status/assigned label; else every
    // image name of the description.
    static QStringList auditPhotoTokensFromDescription(QStringView description);
};

} // namespace ostrel

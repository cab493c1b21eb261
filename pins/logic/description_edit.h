#pragma once
// Edits labelled values inside a stored pin description without rebuilding
// it: the text the manager did not change (free text, labels the reader does
// not know, line breaks, HTML markup, the order of everything) stays as it
// was imported. Only the span the description reader takes as a value is
// touched, so reading the result back gives the edited values.
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {

struct DescriptionFieldEdit {
    // The lower-case labels that hold this value, in the order the reader
    // prefers them ("work note" before "note").
    QStringList keys;
    // The label written when the description holds none of `keys`.
    QString label;
    // The new value; blank removes the labelled value.
    QString value;
};

// `description` with every edit applied: the value the reader takes for the
// first of `keys` it finds (the last non-empty occurrence of that label) is
// replaced where it stands, keeping what the manager left of it; a field the
// description lacks is added as a "Label: value" line at the end.
QString applyDescriptionEdits(const QString &description, const QList<DescriptionFieldEdit> &edits);

} // namespace ostrel

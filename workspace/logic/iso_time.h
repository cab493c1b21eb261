#pragma once
// A point in time with microseconds, remembering whether it is UTC or local
// time, in the ISO-8601 text form the stores and documents use:
// "2024-05-01T08:30:00.000" (local, no zone designator) or
// "2024-05-01T06:30:00.000123Z" (UTC). Milliseconds are always written,
// microseconds only when not zero.
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace ostrel {

class IsoTime
{
public:
    IsoTime() = default; // the epoch, UTC
    static IsoTime nowLocal();
    static IsoTime nowUtc();
    static IsoTime fromMicros(qint64 microsSinceEpoch, bool utc);

    // Reads "YYYY-MM-DD", optionally followed by "T" or a space and a time
    // "HH[:MM[:SS[.fraction]]]" and a zone ("Z" or "+HH[:MM]"). A zone makes
    // the time UTC; without one it is local. Out-of-range parts roll over.
    static std::optional<IsoTime> parse(QStringView text);

    QString toIsoString() const;
    qint64 microsSinceEpoch() const { return m_micros; }
    bool isUtc() const { return m_utc; }
    IsoTime toUtc() const { return fromMicros(m_micros, true); }
    IsoTime toLocal() const { return fromMicros(m_micros, false); }
    QDateTime toDateTime() const; // millisecond precision

    friend bool operator==(const IsoTime &, const IsoTime &) = default;

private:
    qint64 m_micros = 0;
    bool m_utc = true;
};

// The current time in microseconds since the epoch, strictly increasing
// within a run (so ids made from it never repeat), as decimal text.
QString uniqueMicrosecondText();
qint64 uniqueMicrosecondsSinceEpoch();

} // namespace ostrel

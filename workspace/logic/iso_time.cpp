/*
 * Converts IsoTime values between microseconds since the epoch and ISO-8601 text, and hands out
 * strictly increasing microsecond stamps. Formatting takes the calendar fields from QDateTime and
 * appends the sub-millisecond remainder itself. Parsing matches one regular expression, rolls the
 * parts over from January 1 of the year, then either subtracts the zone offset arithmetically
 * (UTC) or resolves the wall-clock time through the system time zone (local). Both unique-stamp
 * functions share one process-wide atomic counter.
 */
#include "workspace/logic/iso_time.h"

#include <QRegularExpression>


#include <atomic>
#include <chrono>

namespace ostrel {

namespace {

// Division rounded toward minus infinity, unlike C++ which truncates toward zero: floorDiv(-1500,
// 1000) gives -1 from the division, the remainder -500 is non-zero and the signs differ, so the
// result is -2.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

qint64 systemMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString padded(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// Years 0..9999 get four digits; any other year gets a sign and six digits, e.g. 12345 gives
// "+012345" and -5 gives "-000005".
QString yearText(int year)
{
    if (year >= 0 && year <= 9999)
        return padded(year, 4);
    const QString sign = year < 0 ? QStringLiteral("-") : QStringLiteral("+");
    return sign + padded(std::abs(qint64(year)), 6);
}

} // namespace

IsoTime IsoTime::fromMicros(qint64 microsSinceEpoch, bool utc)
{
    IsoTime t;
    t.m_micros = microsSinceEpoch;
    t.m_utc = utc;
    return t;
}

IsoTime IsoTime::nowLocal() { return fromMicros(systemMicros(), false); }
IsoTime IsoTime::nowUtc() { return fromMicros(systemMicros(), true); }

QDateTime IsoTime::toDateTime() const
{
    // Floor division keeps times before the epoch on the right millisecond: -1500 µs maps to -2
    // ms, not -1 ms.
    const qint64 ms = floorDiv(m_micros, 1000);
    return m_utc ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                 : QDateTime::fromMSecsSinceEpoch(ms);
}

QString IsoTime::toIsoString() const
{
    const QDateTime dt = toDateTime();
    const QDate d = dt.date();
    const QTime t = dt.time();
    // The sub-millisecond part, always 0..999 because of the floor division: for -1500 µs it is
    // -1500 - (-2000) = 500.
    const qint64 micro = m_micros - floorDiv(m_micros, 1000) * 1000;
    QString out = yearText(d.year()) + QLatin1Char('-') + padded(d.month(), 2) + QLatin1Char('-')
        + padded(d.day(), 2) + QLatin1Char('T') + padded(t.hour(), 2) + QLatin1Char(':')
        + padded(t.minute(), 2) + QLatin1Char(':') + padded(t.second(), 2) + QLatin1Char('.')
        + padded(t.msec(), 3);
    // Three more digits extend the milliseconds to microseconds, e.g. 123 µs past a whole
    // millisecond gives ".000123".
    if (micro != 0)
        out += padded(micro, 3);
    if (m_utc)
        out += QLatin1Char('Z');
    return out;
}

std::optional<IsoTime> IsoTime::parse(QStringView text)
{
    static const QRegularExpression re(QStringLiteral(
        "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
        "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
        "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto num = [&](int group) -> qint64 {
        const QStringView s = m.capturedView(group);
        return s.isEmpty() ? 0 : s.toLongLong();
    };
    const qint64 year = num(1);
    const qint64 month = num(2);
    const qint64 day = num(3);
    const qint64 hour = num(4);
    const qint64 minute = num(5);
    const qint64 second = num(6);
    // ".5" gives 500000 and ".1234567" gives 123456; a missing fraction gives 0.
    qint64 fraction = 0; // microseconds: the first six digits, the rest dropped
    const QStringView frac = m.capturedView(7);
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (i < frac.size() ? frac[i].unicode() - '0' : 0);
    // Years outside this range are rejected before any date arithmetic.
    if (year < -271820 || year > 275759)
        return std::nullopt;

    // Broken-down time, normalised so that months, days and clock parts may
    // roll over as in the stored data's writers.
    const QDate base = QDate(int(year), 1, 1).addMonths(int(month) - 1).addDays(day - 1);
    if (!base.isValid())
        return std::nullopt;
    const qint64 dayMicros = ((hour * 60 + minute) * 60 + second) * 1000000 + fraction;
    // Group 8 holds the whole zone, "Z" or a signed offset, optionally after a space; any zone
    // makes the result UTC.
    const bool utc = m.capturedLength(8) > 0;
    if (utc) {
        qint64 offsetMinutes = 0;
        if (m.capturedLength(9) > 0) {
            // "+02:30" gives 150 minutes, which are then subtracted, so 08:30+02:30 is stored as
            // 06:00 UTC.
            offsetMinutes = num(10) * 60 + num(11);
            if (m.capturedView(9) == u"-")
                offsetMinutes = -offsetMinutes;
        }
        const qint64 epochDays = QDate(1970, 1, 1).daysTo(base);
        const qint64 micros = epochDays * 86400000000LL + dayMicros - offsetMinutes * 60000000LL;
        return fromMicros(micros, true);
    }
    // Local wall-clock time: resolve through the system time zone.
    const qint64 wallDays = floorDiv(dayMicros, 86400000000LL);
    const qint64 inDay = dayMicros - wallDays * 86400000000LL;
    const QDate date = base.addDays(wallDays);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(inDay / 1000));
    const QDateTime local(date, time);
    if (!local.isValid())
        return std::nullopt;
    // Qt resolves only milliseconds, so the leftover microseconds are added back after the
    // conversion.
    return fromMicros(local.toMSecsSinceEpoch() * 1000 + inDay % 1000, false);
}

qint64 uniqueMicrosecondsSinceEpoch()
{
    // Shared by every caller in the process; relaxed ordering is enough because only this one
    // value is ordered.
    static std::atomic<qint64> last{0};
    qint64 now = systemMicros();
    qint64 prev = last.load(std::memory_order_relaxed);
    qint64 next;
    do {
        // If the clock has not moved past the last stamp (same microsecond or stepped back), the
        // stamp is the last one plus 1, e.g. two calls at 1000 give 1000 and 1001. A failed
        // compare-exchange reloads prev and retries.
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    return next;
}

QString uniqueMicrosecondText() { return QString::number(uniqueMicrosecondsSinceEpoch()); }

} // namespace ostrel

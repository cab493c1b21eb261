#pragma once
// The error that failing operations raise: its message is the text shown to
// the user (with the HTTP status where there is one).
#include <QString>

#include <stdexcept>

namespace ostrel {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The user-facing text of any exception: an ostrel::Error's message, else
// what(). A leading "Exception: " is kept; callers that strip it do so.
QString errorText(const std::exception &e);

// A message without the lead-ins that name the kind of error rather than
// the fault ("Bad state: ", then "Exception: "), for showing to the user.
QString withoutErrorLeadIn(QString message);

} // namespace ostrel

/*
 * Picks the page text by the exception's dynamic type, testing state errors before format errors.
 * Anything else falls back to errorText.
 */
#include "reporting/logic/report_errors.h"

namespace ostrel {

QString reportFailureText(const std::exception &error)
{
    if (const auto *state = dynamic_cast<const ReportStateError *>(&error))
        return QStringLiteral("Bad state: ") + state->message();
    if (const auto *format = dynamic_cast<const ReportFormatError *>(&error))
        return QStringLiteral("FormatException: ") + format->message();
    return errorText(error);
}

} // namespace ostrel

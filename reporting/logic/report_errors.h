#pragma once
// The two kinds of failure the report data raises. A check that finds the
// data unfit for a complete report raises a ReportStateError; a response or
// value of the wrong shape a ReportFormatError. Both carry exactly their
// message; reportFailureText gives the text the report pages show.
#include "common/error.h"

#include <exception>

namespace ostrel {

class ReportStateError : public Error
{
public:
    using Error::Error;
};

class ReportFormatError : public Error
{
public:
    using Error::Error;
};

// "Bad state: " + message for a state error, "FormatException: " + message
// for a format error, the plain error text for anything else.
QString reportFailureText(const std::exception &error);

} // namespace ostrel

#pragma once
// The one JSON type of the project: keeps key order and keeps integers apart
// from doubles, so stored and sent JSON follow their fixed key orders.
#include <nlohmann/json.hpp>

#include <QString>

namespace ostrel {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

} // namespace ostrel

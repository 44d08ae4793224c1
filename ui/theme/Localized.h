// The views' fixed texts are looked up in the string tables under their English text, in the
// user's locale; without a translation the English shows as written.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace quillfern {

inline QString localized(const char* english) {
  return QCoreApplication::translate("Quillfern", english);
}

}  // namespace quillfern

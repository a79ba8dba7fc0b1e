// Qt forms of an administration message's fields, for the windows (texts travel as
// UTF-8):
//   FieldText(resp, Field::totalCacheSize)          -> QString
//   FieldList(resp, Field::adminUsersAll)           -> QStringList (comma text split)
//   CommaTextOf({"a", "b c"})                       -> "a,\"b c\"" for a request field
// Pure; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::gui {

inline QString Utf8Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// A shared name (plain ASCII, engine/shell/SharedNames.h) to compare with, without a copy.
inline QLatin1String NameText(std::string_view s) { return QLatin1String(s.data(), static_cast<qsizetype>(s.size())); }

inline QString FieldText(const protocol::BVData& m, protocol::Field f) { return Utf8Text(m.get(f)); }

inline QStringList FieldList(const protocol::BVData& m, protocol::Field f) {
  QStringList out;
  for (const std::string& s : m.getList(f)) out << QString::fromStdString(s);
  return out;
}

inline std::string CommaTextOf(const QStringList& items) {
  std::vector<std::string> v;
  for (const QString& s : items) v.push_back(s.toStdString());
  return protocol::CommaText::join(v);
}

}  // namespace bv::gui

// The built-in catalogue as the build leaves it: codes.tsv parsed once, when frenic-poll is
// built (code_table_maker.cpp), into a table of plain data that the program takes as it is at
// its start. Every string lies in the program's read-only data; a CodeInfo made from a row
// refers to it and copies nothing but the list of names.
#ifndef FRENIC_HOST_CODES_BUILT_IN_TABLE_H
#define FRENIC_HOST_CODES_BUILT_IN_TABLE_H

#include <QtCore/QtGlobal>
#include <string_view>

#include "codes/code_catalogue.h"

namespace host {

struct BuiltInName {
  qint32 value;  // a bit number or a state's value
  std::u16string_view name;
};

// One CodeInfo, field for field; its names are kBuiltInNames[firstName ..+ nameCount].
struct BuiltInCode {
  qint32 area;
  qint32 number;
  std::u16string_view name;
  CodeKind kind;
  std::u16string_view unit;
  qint32 multiplier;
  int decimals;
  bool isSigned;
  bool hasRange;
  qint32 low;
  qint32 high;
  quint16 bits;
  std::string_view what;  // UTF-8, as WritableRange::what
  Fact writable;
  Fact onlyStopped;
  int firstName;
  int nameCount;
  std::u16string_view noneName;
  std::u16string_view warning;
};

}  // namespace host

#endif  // FRENIC_HOST_CODES_BUILT_IN_TABLE_H

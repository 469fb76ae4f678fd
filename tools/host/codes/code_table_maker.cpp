// Turns codes.tsv into the table compiled into frenic-poll (built_in_table.h), at build time:
//
//   code_table_maker CODES_TSV OUTPUT_HEADER
//
// The file is read by the catalogue's own parser, so that the table holds exactly what reading
// the file at the start would give, and a line that is not right stops the build with its file,
// line and field. Strings are written as UTF-16 literals with every character outside printable
// ASCII escaped, so that no text of the file can end a literal or change the source.
#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdio>

#include "codes/code_catalogue.h"

namespace host {

// The maker reads no code by name: the parser alone is used here.
const CodeCatalogue& ActiveCodes() {
  static const CodeCatalogue none;
  return none;
}

}  // namespace host

namespace {

using host::CodeInfo;
using host::CodeKind;
using host::Fact;

// A character outside printable ASCII as a universal character name of its code point, never
// of half a surrogate pair (which a literal may not name).
QByteArray Escaped(const QString& text) {
  QByteArray out;
  for (const char32_t point : text.toUcs4()) {
    if (point >= 0x20 && point < 0x7F && point != U'"' && point != U'\\' && point != U'?') {
      out += static_cast<char>(point);
    } else if (point < 0x10000) {
      out += "\\u" + QByteArray::number(static_cast<uint>(point), 16).rightJustified(4, '0');
    } else {
      out += "\\U" + QByteArray::number(static_cast<uint>(point), 16).rightJustified(8, '0');
    }
  }
  return out;
}

QByteArray Utf16(const QString& text) { return "u\"" + Escaped(text) + "\""; }

// UTF-8 bytes as a narrow literal, each byte outside printable ASCII in octal.
QByteArray Narrow(const QByteArray& bytes) {
  QByteArray out = "\"";
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
      out += byte;
    } else {
      out += '\\' + QByteArray::number(value, 8).rightJustified(3, '0');
    }
  }
  return out + "\"";
}

const char* KindName(CodeKind kind) {
  switch (kind) {
    case CodeKind::Number:
      return "CodeKind::Number";
    case CodeKind::Bits:
      return "CodeKind::Bits";
    case CodeKind::States:
      return "CodeKind::States";
    case CodeKind::ErrorCode:
      return "CodeKind::ErrorCode";
    case CodeKind::Word:
      return "CodeKind::Word";
  }
  return "CodeKind::Word";
}

const char* FactName(Fact fact) {
  switch (fact) {
    case Fact::No:
      return "Fact::No";
    case Fact::Yes:
      return "Fact::Yes";
    case Fact::Unknown:
      return "Fact::Unknown";
  }
  return "Fact::Unknown";
}

QByteArray Table(const QList<CodeInfo>& codes) {
  QByteArray names;
  QByteArray rows;
  int nameCount = 0;
  for (const CodeInfo& code : codes) {
    const int firstName = nameCount;
    for (const host::NamedValue& named : code.names) {
      names += "    {" + QByteArray::number(named.value) + ", " + Utf16(named.name) + "},\n";
      ++nameCount;
    }
    const host::WritableRange range = code.range.value_or(host::WritableRange{});
    rows += "    {" + QByteArray::number(code.area) + ", " + QByteArray::number(code.number) +
            ", " + Utf16(code.name) + ", " + KindName(code.kind) + ", " + Utf16(code.unit) + ", " +
            QByteArray::number(code.multiplier) + ", " + QByteArray::number(code.decimals) + ", " +
            (code.isSigned ? "true" : "false") + ", " + (code.range ? "true" : "false") + ", " +
            QByteArray::number(range.low) + ", " + QByteArray::number(range.high) + ", " +
            QByteArray::number(range.bits) + ", " + Narrow(range.what) + ", " +
            FactName(code.writable) + ", " + FactName(code.onlyStopped) + ", " +
            QByteArray::number(firstName) + ", " + QByteArray::number(code.names.size()) + ", " +
            Utf16(code.noneName) + ", " + Utf16(code.warning) + "},\n";
  }
  // An array may not be empty: a last name that no row refers to.
  names += "    {0, u\"\"},\n";
  return "// Made by the build from tools/host/codes/codes.tsv (code_table_maker): the catalogue\n"
         "// compiled into frenic-poll. Do not edit; edit codes.tsv.\n"
         "#ifndef FRENIC_HOST_CODES_BUILT_IN_CODE_TABLE_H\n"
         "#define FRENIC_HOST_CODES_BUILT_IN_CODE_TABLE_H\n\n"
         "#include \"codes/built_in_table.h\"\n\n"
         "namespace host {\n\n"
         "inline constexpr BuiltInName kBuiltInNames[] = {\n" +
         names +
         "};\n\n"
         "inline constexpr BuiltInCode kBuiltInCodeTable[] = {\n" +
         rows +
         "};\n\n"
         "}  // namespace host\n\n"
         "#endif  // FRENIC_HOST_CODES_BUILT_IN_CODE_TABLE_H\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: code_table_maker CODES_TSV OUTPUT_HEADER\n");
    return 2;
  }
  host::CodeCatalogue catalogue;
  QString error;
  if (!catalogue.AddFile(QString::fromLocal8Bit(argv[1]), &error)) {
    std::fprintf(stderr, "code_table_maker: %s\n", qPrintable(error));
    return 1;
  }
  const QByteArray table = Table(catalogue.Codes());
  QFile output(QString::fromLocal8Bit(argv[2]));
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      output.write(table) != table.size() || !output.flush()) {
    std::fprintf(stderr, "code_table_maker: %s: %s\n", argv[2], qPrintable(output.errorString()));
    return 1;
  }
  return 0;
}

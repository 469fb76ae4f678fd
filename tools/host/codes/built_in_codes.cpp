// The catalogue a program starts with: the table the build made of codes.tsv, the installed file
// where it differs from it, and the catalogue the options chose.
#include "built_in_codes.h"  // kBuiltInCodes: codes.tsv's text, made at configure time

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <iterator>

#include "built_in_code_table.h"  // kBuiltInCodeTable: codes.tsv, parsed at build time
#include "codes/built_in_table.h"
#include "codes/code_catalogue.h"

#ifndef FRENIC_CODES_FROM_BINDIR
#error "the build defines FRENIC_CODES_FROM_BINDIR"
#endif

namespace host {
namespace {

// Empty text is a null string, as the parser leaves it.
QString Text(std::u16string_view text) {
  if (text.empty()) return QString();
  return QString::fromRawData(reinterpret_cast<const QChar*>(text.data()),
                              static_cast<qsizetype>(text.size()));
}

CodeInfo FromRow(const BuiltInCode& row) {
  CodeInfo code;
  code.area = row.area;
  code.number = row.number;
  code.name = Text(row.name);
  code.kind = row.kind;
  code.unit = Text(row.unit);
  code.multiplier = row.multiplier;
  code.decimals = row.decimals;
  code.isSigned = row.isSigned;
  if (row.hasRange) {
    code.range = WritableRange{
        row.low, row.high, row.bits,
        row.what.empty()
            ? QByteArray()
            : QByteArray::fromRawData(row.what.data(), static_cast<qsizetype>(row.what.size()))};
  }
  code.writable = row.writable;
  code.onlyStopped = row.onlyStopped;
  code.names.reserve(row.nameCount);
  for (int index = row.firstName; index < row.firstName + row.nameCount; ++index) {
    code.names.append({kBuiltInNames[index].value, Text(kBuiltInNames[index].name)});
  }
  code.noneName = Text(row.noneName);
  code.warning = Text(row.warning);
  return code;
}

}  // namespace

CodeCatalogue CodeCatalogue::BuiltIn() {
  static const CodeCatalogue builtIn = [] {
    CodeCatalogue catalogue;
    catalogue.codes.reserve(static_cast<qsizetype>(std::size(kBuiltInCodeTable)));
    for (const BuiltInCode& row : kBuiltInCodeTable) {
      catalogue.codes.insert(row.area * 100 + row.number, FromRow(row));
    }
    return catalogue;
  }();
  return builtIn;
}

namespace {
CodeCatalogue& Active() {
  static CodeCatalogue active = CodeCatalogue::BuiltIn();
  return active;
}
}  // namespace

const CodeCatalogue& ActiveCodes() { return Active(); }

void UseCodes(const CodeCatalogue& catalogue) { Active() = catalogue; }

CodeCatalogue InstalledCodes(const QString& programDirectory, QString* warning) {
  CodeCatalogue catalogue = CodeCatalogue::BuiltIn();
  if (programDirectory.isEmpty()) return catalogue;
  const QString path = QDir(programDirectory).filePath(QString::fromUtf8(FRENIC_CODES_FROM_BINDIR));
  if (!QFileInfo::exists(path)) return catalogue;
  const QString cleanPath = QDir::cleanPath(path);
  QFile file(cleanPath);
  // As installed with the program: the table already holds it.
  if (file.open(QIODevice::ReadOnly) &&
      file.readAll() == QByteArray::fromRawData(kBuiltInCodes, sizeof kBuiltInCodes - 1)) {
    return catalogue;
  }
  CodeCatalogue installed = catalogue;
  QString error;
  if (!installed.AddFile(cleanPath, &error)) {
    *warning = error + QStringLiteral("; the built-in codes are used");
    return catalogue;
  }
  return installed;
}

}  // namespace host

/*
 * Turns a TOML file into a flat list of option entries, in the order the file gives them.
 * ReadConfigFile checks the path and the size, then passes the bytes to ParseConfigText, which
 * walks the root table and one level of tables below it and has AddEntry convert each value. A
 * file that cannot be read or parsed ends the work at once, while faults in single keys are
 * collected so that one run reports them together. After such faults the good entries are still in
 * the list, so the result must be checked before they are used.
 */
#include "app/config_file.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace host {
namespace {

QString Where(const QString& path, const toml::source_region& source) {
  return QStringLiteral("%1:%2:%3").arg(path).arg(source.begin.line).arg(source.begin.column);
}

ConfigPlace PlaceOf(const toml::source_region& source) {
  return {static_cast<int>(source.begin.line), static_cast<int>(source.begin.column)};
}

// A scalar as the command line would spell it; false for a table, an array or a date.
bool ScalarText(const toml::node& node, QString* text) {
  if (const auto* value = node.as_string()) {
    *text = QString::fromStdString(value->get());
    return true;
  }
  // The number is written in decimal however the file spells it: 0x10 becomes "16".
  if (const auto* value = node.as_integer()) {
    *text = QString::number(value->get());
    return true;
  }
  // Fifteen significant digits keep binary rounding noise out of the text: 0.1 stays "0.1", and
  // 1.0 becomes "1".
  if (const auto* value = node.as_floating_point()) {
    *text = QString::number(value->get(), 'g', 15);
    return true;
  }
  // A boolean ends here too, so a list such as [true] is refused; AddEntry takes a boolean outside
  // a list before it calls this.
  return false;
}

// Appends one entry, or one message and no entry. The entry is built locally and added last, so a
// list with a bad element leaves nothing half filled behind.
void AddEntry(const QString& path, const QString& option, const QString& key,
              const toml::node& node, ConfigFile* file, QStringList* errors) {
  ConfigEntry entry;
  entry.option = option;
  entry.key = key;
  entry.line = static_cast<int>(node.source().begin.line);
  entry.column = static_cast<int>(node.source().begin.column);
  const QString where = Where(path, node.source());
  if (const auto* boolean = node.as_boolean()) {
    // A flag keeps its values empty. One set to false is still recorded, with enabled false.
    entry.flag = true;
    entry.enabled = boolean->get();
  } else if (const auto* array = node.as_array()) {
    if (array->empty()) {
      *errors << QStringLiteral("%1: %2: an empty list; leave the key out").arg(where, key);
      return;
    }
    for (const toml::node& element : *array) {
      QString text;
      if (!ScalarText(element, &text)) {
        *errors << QStringLiteral("%1: %2: a list holds strings or numbers only")
                       .arg(Where(path, element.source()), key);
        // The first bad element drops the whole key, so later ones in the same list are not
        // reported.
        return;
      }
      entry.values << text;
      // Added together with the value, so both lists have the same length and one index serves
      // both.
      entry.valuePlaces << PlaceOf(element.source());
    }
  } else {
    QString text;
    if (!ScalarText(node, &text)) {
      *errors << QStringLiteral("%1: %2: give a string, a number, true or false, or a list")
                     .arg(where, key);
      return;
    }
    entry.values << text;
    entry.valuePlaces << PlaceOf(node.source());
  }
  file->entries.append(entry);
}

}  // namespace

bool ParseConfigText(const QString& path, const QByteArray& text, ConfigFile* file,
                     QStringList* errors) {
  file->path = path;
  file->entries.clear();
  // The caller's list may already hold messages; only those added from here on decide the result.
  const qsizetype before = errors->size();
  const std::string_view source(text.constData(), static_cast<size_t>(text.size()));
  toml::table root;
  try {
    // A key given twice is a syntax error in TOML, so it is thrown here and the loops below meet
    // each key once.
    root = toml::parse(source, path.toStdString());
  } catch (const toml::parse_error& error) {
    *errors << QStringLiteral("%1: %2")
                   .arg(Where(path, error.source()),
                        QString::fromUtf8(error.description().data(),
                                          static_cast<qsizetype>(error.description().size())));
    return false;
  }
  for (const auto& [name, node] : root) {
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.length()));
    if (const toml::table* table = node.as_table()) {
      // A table names a family of options: [mqtt] prefix = ... is --mqtt-prefix.
      for (const auto& [innerName, innerNode] : *table) {
        const QString inner =
            QString::fromUtf8(innerName.data(), static_cast<qsizetype>(innerName.length()));
        const QString shown = key + QLatin1Char('.') + inner;
        // Refused before AddEntry, whose message about strings and numbers would not tell the
        // reader that the nesting is at fault.
        if (innerNode.is_table() || innerNode.is_array_of_tables()) {
          *errors << QStringLiteral("%1: %2: tables go one level deep")
                         .arg(Where(path, innerNode.source()), shown);
          continue;
        }
        // In [mqtt], "prefix" becomes the option "mqtt-prefix" and "url" becomes plain "mqtt". The
        // same rule holds for a table of any other name, as option names are not checked here.
        const QString option = inner == QLatin1String("url") ? key : key + QLatin1Char('-') + inner;
        AddEntry(path, option, shown, innerNode, file, errors);
      }
      continue;
    }
    if (node.is_array_of_tables()) {
      *errors << QStringLiteral("%1: %2: an array of tables means nothing here")
                     .arg(Where(path, node.source()), key);
      continue;
    }
    AddEntry(path, key, key, node, file, errors);
  }
  // The table keeps its keys sorted; the file's order is the one its reader knows.
  std::stable_sort(file->entries.begin(), file->entries.end(),
                   [](const ConfigEntry& a, const ConfigEntry& b) {
                     // The column matters when keys share a line, as in mqtt = { url = "a", prefix
                     // = "b" }, where url must stay ahead of prefix.
                     return a.line != b.line ? a.line < b.line : a.column < b.column;
                   });
  return errors->size() == before;
}

// When one of the checks here fails, *file keeps what it held before; its path and entries are
// replaced only once ParseConfigText is called.
bool ReadConfigFile(const QString& path, ConfigFile* file, QStringList* errors) {
  const QFileInfo info(path);
  if (!info.exists()) {
    *errors << QStringLiteral("%1: no such file").arg(path);
    return false;
  }
  if (!info.isFile()) {
    *errors << QStringLiteral("%1: not a regular file").arg(path);
    return false;
  }
  if (info.size() > kLargestConfigBytes) {
    *errors << QStringLiteral("%1: %2 bytes, more than a configuration file may have (%3)")
                   .arg(path)
                   .arg(info.size())
                   .arg(kLargestConfigBytes);
    return false;
  }
  QFile input(path);
  if (!input.open(QIODevice::ReadOnly)) {
    *errors << QStringLiteral("%1: cannot be read (%2)").arg(path, input.errorString());
    return false;
  }
  // Asks for one byte over the limit, so a file that grew after the size check shows itself while
  // memory stays bounded. A file of exactly 1048576 bytes passes both tests.
  const QByteArray text = input.read(kLargestConfigBytes + 1);
  if (text.size() > kLargestConfigBytes) {
    *errors << QStringLiteral("%1: grew past %2 bytes while it was read")
                   .arg(path)
                   .arg(kLargestConfigBytes);
    return false;
  }
  return ParseConfigText(path, text, file, errors);
}

}  // namespace host

// The codes the host knows, as data: each code's name, how its word reads in engineering units,
// the range a write may take, and what writing it does beyond its value. The catalogue is the
// file codes.tsv (its format is drawn at its top), compiled in and installed beside the tools;
// a site's own file (--codes) adds codes or replaces them whole.
#ifndef FRENIC_HOST_CODES_CODE_CATALOGUE_H
#define FRENIC_HOST_CODES_CODE_CATALOGUE_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <optional>

namespace host {

enum class CodeKind {
  Number,     // the word (two's complement when signed) times the step, in the unit
  Bits,       // named bits
  States,     // named values
  ErrorCode,  // a communication error code (71..81)
  Word,       // the word as a number: the code's scale is not known
};

// A fact of the catalogue that may not be known.
enum class Fact { No, Yes, Unknown };

// A bit number (for bits) or a value (for states) and its name.
struct NamedValue {
  qint32 value = 0;
  QString name;
};

// The words a write to a code may take, where the catalogue knows them.
struct WritableRange {
  qint32 low = 0;  // words, two's complement read as negative for a signed code
  qint32 high = 0;
  quint16 bits = 0;  // for bit codes: the bits that may be set; 0 for numbers
  QByteArray what;   // the range in the code's unit, for messages: "0.00 to 400.00 Hz"
};

struct CodeInfo {
  qint32 area = 0;
  qint32 number = 0;
  QString name;
  CodeKind kind = CodeKind::Word;
  QString unit;
  // The step, multiplier / 10^decimals in the unit: 0.005 is 5 and 3. Known for Number only.
  qint32 multiplier = 1;
  int decimals = 0;
  bool isSigned = false;
  std::optional<WritableRange> range;  // empty: not known, or not written
  Fact writable = Fact::Unknown;
  Fact onlyStopped = Fact::Unknown;
  QList<NamedValue> names;  // bits by number, or states by value
  QString noneName;         // bits: the name of the word with no bit set ("STOP"), or empty
  QString warning;          // what writing it does beyond its value, or empty
};

class CodeCatalogue {
 public:
  // The catalogue compiled in from codes.tsv: the table the build made of it, taken as it is
  // (built_in_codes.cpp), not parsed at the start.
  static CodeCatalogue BuiltIn();

  // Reads a catalogue's text; each code of it is added, or replaces the code of the same name
  // whole. False, with nothing changed, and "FILE:LINE: field 'F': what is wrong" in *error when
  // a line is not right; `fileName` is only for the message.
  bool Add(const QString& text, const QString& fileName, QString* error);
  // As Add, from a file; a file that cannot be read is refused with its name.
  bool AddFile(const QString& path, QString* error);

  // The code's entry, or nullptr. Stays good until this catalogue is changed.
  const CodeInfo* Find(qint32 area, qint32 number) const;
  // The first of the `words` numbers from `number` on that this catalogue has no line for, or -1
  // when it has every one: F07:2 is F07 and F08, each a code of its own.
  qint32 FirstUnknown(qint32 area, qint32 number, qint32 words) const;
  qsizetype size() const { return codes.size(); }
  // Every code, by group and number.
  QList<CodeInfo> Codes() const;

 private:
  QHash<qint32, CodeInfo> codes;  // by area * 100 + number
};

// A decimal in a code's unit ("30.5", "-100", "0.005") as a number of steps of
// multiplier / 10^decimals, exactly; whether the word can hold it is the caller's to judge. False
// with the reason in *why for other text, a value finer than the step or one between two steps.
bool DecimalToSteps(const QString& text, qint32 multiplier, int decimals, qint64* steps,
                    QString* why);
// steps * multiplier / 10^decimals with the decimals written out: "30.50", "-0.005".
QString StepsText(qint64 steps, qint32 multiplier, int decimals);

// The catalogue every part of the host reads. Set from the options before any part runs, then
// only read; by default the built-in one.
const CodeCatalogue& ActiveCodes();
void UseCodes(const CodeCatalogue& catalogue);
inline const CodeInfo* FindCode(qint32 area, qint32 number) {
  return ActiveCodes().Find(area, number);
}

// The installed catalogue, found from the program's directory (../share/frenic/codes.tsv), or
// the built-in one when it is not there. An installed file that is refused leaves the built-in
// one and says why in *warning. A file byte for byte the built-in one is not parsed again.
CodeCatalogue InstalledCodes(const QString& programDirectory, QString* warning);

}  // namespace host

#endif  // FRENIC_HOST_CODES_CODE_CATALOGUE_H

// The file of an inverter's settings that --backup writes and --diff and --restore read, and the
// steps on it: taking its bytes from the disk within a bound, and the pure ones: writing, parsing
// with every check made before anything is sent, comparing with what an inverter holds, and
// choosing what a restore writes.
//
// Format 1, JSON (the raw word is what counts; name, value and unit are for people reading it):
//   {
//     "format": 1,
//     "tool": "frenic-poll 0.1.0",
//     "written": "2026-12-30T07:00:00Z",
//     "line": {"port": "/dev/ttyUSB0", "baud": 9600, "framing": "8E1", "mode": "ascii"},
//     "reads": 2,                      // each value two reads agreed on; 1: read once
//     "inverters": [
//       {"station": 1, "complete": true,
//        "codes": [{"group": "F", "number": 3, "name": "maximum frequency", "raw": 60,
//                   "value": "60", "unit": "Hz"}, ...],
//        "absent": ["F19", ...],                           // answered NAK 78: not on this model
//        "failed": [{"code": "F05", "problem": "no reply"}]}  // given up; complete is false then
//     ]
//   }
#ifndef FRENIC_HOST_PARAMETER_FILE_H
#define FRENIC_HOST_PARAMETER_FILE_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace host {

constexpr int kParameterFileFormat = 1;
// The most bytes a parameter file may have. A backup of 31 stations is under 2 MiB; anything
// near this is not one, and reading it whole would take the memory of many times its size.
constexpr qint64 kParameterFileLimit = 16 * 1024 * 1024;
// The setting groups a backup covers: F E C P H A o, areas 0..6, numbers 00..49 each.
constexpr qint32 kSettingAreas = 7;
constexpr qint32 kNumbersPerSettingGroup = 50;

struct CodeKey {
  qint32 area = 0;
  qint32 number = 0;
  friend bool operator==(const CodeKey& a, const CodeKey& b) {
    return a.area == b.area && a.number == b.number;
  }
};

struct SavedCode {
  CodeKey key;
  quint16 raw = 0;
  // What the host made of the word when it was saved; not read back.
  QString name;
  QString value;
  QString unit;
};

struct FailedCode {
  CodeKey key;
  QString problem;
};

struct SavedInverter {
  qint32 station = 1;
  bool complete = true;
  QList<SavedCode> codes;
  QList<CodeKey> absent;
  QList<FailedCode> failed;
};

struct ParameterFile {
  int format = kParameterFileFormat;
  QString tool;
  QString written;  // ISO 8601, UTC
  QString port;
  qint32 baud = 0;
  QString framing;
  QString mode;
  // The reads that agreed on each value: 2, or 1 with --single-read. A file without the field
  // was written before values were read twice, and reads 1.
  int reads = 2;
  QList<SavedInverter> inverters;
};

// A saved code with the host's name, scaled value and unit filled in.
SavedCode MakeSavedCode(CodeKey key, quint16 raw);

QByteArray WriteParameterFile(const ParameterFile& file);

// The bytes of the file at `path`, taken only from a regular file of at most `limit` bytes, and
// never more than limit + 1 bytes of it, should it grow while it is read. False, with the reason
// naming the path ("... is 104857600 bytes, over the 16 MiB a parameter file may have"), for a
// file that cannot be opened, is no regular file (a device, a fifo, a directory: refused before
// a byte is read) or is over the limit.
bool ReadParameterBytes(const QString& path, qint64 limit, QByteArray* bytes, QString* error);

// Parses and checks a whole file. False, with what is wrong and where ("inverters[0].codes[12]
// .raw: 70000 does not fit in 16 bits ..."), for a file that is not JSON, of another format,
// missing a field, or holding a value out of range, an unknown group letter, a code twice or a
// key twice in one object (which JSON readers settle by keeping one value without a word).
// Codes are taken only as the protocol writes them: "o01" for the o group, "F03", never "O01",
// "f03" or "F3".
bool ParseParameterFile(const QByteArray& bytes, ParameterFile* file, QString* error);

// The saved settings meant for `station`: a file of one inverter serves any station (a new unit
// gets the old one's settings); a file of several serves the station of the same number.
// Null, with the reason, when the file has none for it.
const SavedInverter* InverterFor(const ParameterFile& file, qint32 station, QString* error);

// What reading one code of an inverter gave.
struct CodeRead {
  enum class Kind { Value, Absent, Failed } kind = Kind::Failed;
  quint16 raw = 0;
  QString problem;  // for Failed
};

struct Comparison {
  enum class Verdict { Same, Differs, Absent, Failed } verdict = Verdict::Failed;
  SavedCode saved;
  quint16 inverterRaw = 0;  // for Same and Differs
  QString problem;          // for Failed
};

// Requires: reads.size() == codes.size(), reads[i] being what codes[i] read.
QList<Comparison> Compare(const QList<SavedCode>& codes, const QList<CodeRead>& reads);

// Codes whose writing starts an action rather than setting a value: H03 data initialising
// (every setting back to the factory's) and P04 / A13 auto-tuning (the motor may turn).
bool IsActionCode(CodeKey code);

// The codes a restore writes: those whose value differs, in the file's order, but never an
// action code.
QList<SavedCode> PlanRestore(const QList<Comparison>& comparisons);
// The differing action codes, which a restore leaves alone.
QList<CodeKey> ActionCodesLeftAlone(const QList<Comparison>& comparisons);

// The differing codes as a table: code, name, the file's value and the inverter's, each scaled
// with its raw word. Empty when none differ.
QString DifferenceTable(const QList<Comparison>& comparisons);

// "F19 F28-F29 F32 H00": codes in the order given, runs of numbers in a group joined.
QString CodeList(const QList<CodeKey>& codes);

}  // namespace host

#endif  // FRENIC_HOST_PARAMETER_FILE_H

// One value model for every path that writes a code: a value as a person spells it ("30.5",
// "30.5Hz", "FWD+X1", "STOP", "raw:0x0BB8") becomes the word the inverter takes, checked
// against the code's unit, step, sign, range and named bits from the catalogue in use
// (code_catalogue.h), before anything is sent.
#ifndef FRENIC_HOST_CODES_CODE_VALUES_H
#define FRENIC_HOST_CODES_CODE_VALUES_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "codes/code_catalogue.h"

namespace host {

// Parses one value for a code:
//   raw:N        the word N as it is (-32768..65535, or raw:0x hex), checked for nothing more:
//                the way to send a word the catalogue does not allow, for the inverter to judge
//   a number     in the code's unit, with the unit after it or not ("30.5", "30.5Hz",
//                "30.5 Hz"); for a code of unknown scale, or a bit code, the word itself
//                (decimal or 0x hex)
//   NAME+NAME    bits of a bit code by name (S06=FWD+X1), or the name of its word 0 (STOP)
//   NAME         a state of a states code (H36=even)
// Refused, with the reason and the code's range in *error: text that is none of these, a value
// finer than the step, outside the range (or the word of the code's sign where the range is not
// known), a bit the code does not have, and any value for a read-only code.
bool ParseValue(qint32 area, qint32 number, const QString& text, quint16* word, QString* error);

// The words a write may take, where the catalogue knows them, or nullptr. Stays good until the
// catalogue in use is replaced.
const WritableRange* WritableRangeOf(qint32 area, qint32 number);
// The lowest and highest word a write may take: the known range, or any word of the code's sign.
void WritableWords(qint32 area, qint32 number, qint32* low, qint32* high);

// What writing the code does beyond its value ("moves the unit to another station address"), or
// empty.
QString CodeWarning(qint32 area, qint32 number);
// The warning as a line of a plan of writes, "  warning: H31 (station address): moves ...\n", or
// empty for a code without one.
QString WriteWarningLine(qint32 area, qint32 number);

}  // namespace host

#endif  // FRENIC_HOST_CODES_CODE_VALUES_H

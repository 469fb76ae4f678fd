// The command-line options of backing up, comparing and restoring (commissioning.h), kept
// apart from frenic-poll's parser: a list of the options, and a function that takes each one
// into the settings, for whichever parser frenic-poll uses.
#ifndef FRENIC_HOST_COMMISSIONING_OPTIONS_H
#define FRENIC_HOST_COMMISSIONING_OPTIONS_H

#include <QtCore/QList>
#include <QtCore/QString>

namespace host {

enum class CommissioningAction { None, Backup, Diff, Restore };

struct CommissioningSettings {
  CommissioningAction action = CommissioningAction::None;
  QString file;
  bool force = false;       // restore while the motor runs
  bool dryRun = false;      // restore: show what would be written, write nothing
  bool singleRead = false;  // each code read once, not twice until two reads agree
};

// The command-line options of commissioning, for whichever parser frenic-poll uses.
struct CommissioningOption {
  const char* name;       // long name, without the dashes
  const char* valueName;  // null for a flag
  const char* help;       // a line, or two split by a newline
};
const QList<CommissioningOption>& CommissioningOptions();
// Takes one of them; `value` is empty for a flag. False, with the reason, when it cannot go
// with what was given before (two actions).
bool ApplyCommissioningOption(const QString& name, const QString& value,
                              CommissioningSettings* settings, QString* error);
// What cannot go together, once every option is in; empty when nothing. `polling`: codes to
// poll, writes or one-shot reads were asked for too.
QString CommissioningContradiction(const CommissioningSettings& settings, bool polling);
// The lines of the --help text.
QString CommissioningHelp();

}  // namespace host

#endif  // FRENIC_HOST_COMMISSIONING_OPTIONS_H

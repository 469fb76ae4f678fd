/*
 * Lists the options of backup, diff and restore and carries each one given into
 * CommissioningSettings. ApplyCommissioningOption takes one option at a time and can judge it only
 * against those before it; CommissioningContradiction is for the end, since --force may stand
 * before the --restore it belongs to. CommissioningHelp prints from the same list, so a new entry
 * shows in the help by itself, but needs a branch in ApplyCommissioningOption to be taken.
 */
#include "commissioning/commissioning_options.h"

namespace host {
namespace {

const QList<CommissioningOption> kOptions = {
    {"backup", "FILE", "read every code of F E C P H A o into FILE"},
    {"diff", "FILE", "compare the inverter with FILE"},
    {"restore", "FILE", "write the codes that differ from FILE, each read back"},
    {"force", nullptr, "restore even while the motor runs (M14 FWD or REV)"},
    {"dry-run", nullptr, "restore: show what would be written, write nothing"},
    {"single-read", nullptr,
     "read each code once, not until two reads agree\n"
     "(two bits flipped on the line can pass a check sum)"},
};

}  // namespace

const QList<CommissioningOption>& CommissioningOptions() { return kOptions; }

bool ApplyCommissioningOption(const QString& name, const QString& value,
                              CommissioningSettings* settings, QString* error) {
  // None also means that the name is not one of the three actions, and the flags below are tried
  // then.
  CommissioningAction action = CommissioningAction::None;
  if (name == QLatin1String("backup")) action = CommissioningAction::Backup;
  if (name == QLatin1String("diff")) action = CommissioningAction::Diff;
  if (name == QLatin1String("restore")) action = CommissioningAction::Restore;
  if (action != CommissioningAction::None) {
    // The same action given twice is refused as well, and the settings keep the first one with its
    // file.
    if (settings->action != CommissioningAction::None) {
      *error = QStringLiteral("give one of --backup, --diff and --restore at a time");
      return false;
    }
    if (value.isEmpty()) {
      *error = QStringLiteral("--%1 needs a file name").arg(name);
      return false;
    }
    settings->action = action;
    settings->file = value;
    return true;
  }
  if (name == QLatin1String("force")) {
    settings->force = true;
    return true;
  }
  if (name == QLatin1String("dry-run")) {
    settings->dryRun = true;
    return true;
  }
  if (name == QLatin1String("single-read")) {
    settings->singleRead = true;
    return true;
  }
  *error = QStringLiteral("--%1 is not a commissioning option").arg(name);
  return false;
}

QString CommissioningContradiction(const CommissioningSettings& settings, bool polling) {
  // A diff writes nothing anyway, yet --dry-run with it is refused: both flags need Restore
  // exactly.
  if ((settings.force || settings.dryRun) && settings.action != CommissioningAction::Restore) {
    return QStringLiteral("--force and --dry-run go with --restore FILE");
  }
  if (settings.singleRead && settings.action == CommissioningAction::None) {
    return QStringLiteral("--single-read goes with --backup, --diff or --restore FILE");
  }
  if (settings.action != CommissioningAction::None && polling) {
    return QStringLiteral(
        "--backup, --diff and --restore run on their own: leave out the codes to poll, "
        "--write, --once and --final-write");
  }
  return QString();
}

QString CommissioningHelp() {
  QString text = QStringLiteral("Commissioning (the setting groups F E C P H A o):\n");
  for (const CommissioningOption& option : kOptions) {
    // Padded to 25 columns: "      --backup FILE" is 19 characters and gets 6 spaces. A longer
    // left part is not cut, so one of 25 or more would touch its help text.
    QString left = QStringLiteral("      --") + QLatin1String(option.name);
    if (option.valueName != nullptr) left += QLatin1Char(' ') + QLatin1String(option.valueName);
    // A help of two lines goes on under the first.
    text += left.leftJustified(25) +
            QString::fromLatin1(option.help)
                .replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(25, QLatin1Char(' '))) +
            QLatin1Char('\n');
  }
  text += QStringLiteral(
      "                         exit 0: all read (backup), none differ (diff, --dry-run),\n"
      "                         every differing code written and read back (restore)\n");
  return text;
}

}  // namespace host

// frenic_help_pages: a program's man page and its bash completion, made from its --help text,
// so that the options are written once, in the program. Run at build time
// (cmake/FrenicPapers.cmake); never installed.
//
//   frenic_help_pages man --help-of PROGRAM --name NAME --summary TEXT --source TEXT --date DATE
//                         [--see-also NAME]... --output FILE
//   frenic_help_pages completion --help-of PROGRAM --name NAME --output FILE
//
// (--help-file FILE reads a help text from a file in place of running PROGRAM --help.)
//
// The help text it reads, as frenic-poll and frenic-sim print it:
//
//   Usage: NAME ARGUMENTS               the synopsis, one line per form; further forms indented
//          NAME OTHER ARGUMENTS
//                                       (blank lines part the blocks)
//   Prose at the left margin.           description; the paragraph with "Exit status" is the
//                                       exit status
//   Heading (a remark):                 a section of options: a heading at the margin, ending in
//     -x, --long VALUE   what it does   ':', then indented items: a term, two spaces or more, its
//         --flag         what it does   text, continued on lines indented to the text; a term
//         --long-one VALUE              alone on its line has its text below; indented lines
//                        its text       that are no item are kept as they are
//   Examples:                           command lines, kept as they are
//     NAME ...
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace papers {
namespace {

// One term of an option list and its text.
struct Item {
  std::string term;               // "-p, --port PATH", "CODE[:WORDS]", "drop"
  std::vector<std::string> text;  // its lines, without their indent
};

// A run of a section: items, or lines kept as they are.
struct Block {
  bool kept = false;  // lines kept as they are, not items
  std::vector<Item> items;
  std::vector<std::string> lines;
};

struct Section {
  std::string heading;  // without its ':' and its remark
  std::string remark;   // "(a bare number: seconds ...)" of "Timing (a bare number: ...):"
  std::vector<Block> blocks;
};

struct Help {
  std::vector<std::string> usage;                     // each form, without "Usage: "
  std::vector<std::vector<std::string>> description;  // paragraphs
  std::vector<std::vector<std::string>> exitStatus;   // paragraphs
  std::vector<Section> options;
  std::vector<std::string> examples;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t Indent(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Where the text of an item line starts: after the term and two spaces or more; npos when the
// line has no such gap.
size_t TextColumn(const std::string& line) {
  const size_t gap = line.find("  ", Indent(line));
  if (gap == std::string::npos) return std::string::npos;
  const size_t text = line.find_first_not_of(' ', gap);
  return text == std::string::npos ? std::string::npos : text;
}

// The column at which most item texts start: an option whose term and value fill it up to
// one space ("--mqtt-cafile FILE the authority ...") has its text there too.
size_t CommonTextColumn(const std::vector<std::string>& lines) {
  std::map<size_t, int> seen;
  for (const std::string& line : lines) {
    if (Indent(line) == 0 || Indent(line) >= line.size()) continue;
    const size_t column = TextColumn(line);
    if (column != std::string::npos) ++seen[column];
  }
  size_t best = 0;
  int most = 0;
  for (const auto& [column, count] : seen) {
    if (count > most) {
      best = column;
      most = count;
    }
  }
  return best;
}

// The lines of a section into items and kept lines.
std::vector<Block> ParseSection(const std::vector<std::string>& lines, size_t commonColumn) {
  std::vector<Block> blocks;
  size_t itemColumn = 0;  // where the current item's text lines start; 0: not known yet
  size_t itemIndent = 0;
  bool inItem = false;
  const auto block = [&](bool kept) -> Block& {
    if (blocks.empty() || blocks.back().kept != kept) {
      blocks.push_back(Block());
      blocks.back().kept = kept;
    }
    return blocks.back();
  };
  for (const std::string& line : lines) {
    const size_t indent = Indent(line);
    if (inItem && (itemColumn > 0 ? indent >= itemColumn : indent > itemIndent)) {
      if (itemColumn == 0) itemColumn = indent;
      block(false).items.back().text.push_back(line.substr(indent));
      continue;
    }
    inItem = false;
    const std::string body = line.substr(indent);
    size_t column = TextColumn(line);
    const bool option = body[0] == '-';
    if (option && column == std::string::npos && commonColumn > indent + 1 &&
        line.size() > commonColumn && line[commonColumn - 1] == ' ' &&
        line.find(' ', commonColumn) != std::string::npos) {
      column = commonColumn;  // several words from the text column on: text, not a value
    }
    if (column == std::string::npos && !option) {
      block(true).lines.push_back(body);
      continue;
    }
    Item item;
    if (column == std::string::npos) {
      item.term = body;
      itemColumn = 0;
    } else {
      item.term = line.substr(indent, column - indent);
      while (!item.term.empty() && item.term.back() == ' ') item.term.pop_back();
      item.text.push_back(line.substr(column));
      itemColumn = column;
    }
    itemIndent = indent;
    inItem = true;
    block(false).items.push_back(item);
  }
  return blocks;
}

Help ParseHelp(const std::string& text) {
  const std::vector<std::string> lines = SplitLines(text);
  const size_t commonColumn = CommonTextColumn(lines);
  // The blocks between blank lines.
  std::vector<std::vector<std::string>> blocks;
  for (const std::string& line : lines) {
    if (line.empty()) {
      if (!blocks.empty() && !blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    if (blocks.empty()) blocks.emplace_back();
    blocks.back().push_back(line);
  }
  if (!blocks.empty() && blocks.back().empty()) blocks.pop_back();

  Help help;
  for (const std::vector<std::string>& block : blocks) {
    const std::string& first = block.front();
    if (StartsWith(first, "Usage: ")) {
      help.usage.push_back(first.substr(7));
      for (size_t i = 1; i < block.size(); ++i)
        help.usage.push_back(block[i].substr(Indent(block[i])));
      continue;
    }
    const bool heading =
        Indent(first) == 0 && first.back() == ':' && block.size() > 1 && Indent(block[1]) > 0;
    if (heading) {
      const std::string name = first.substr(0, first.size() - 1);
      const std::vector<std::string> body(block.begin() + 1, block.end());
      if (name == "Examples") {
        for (const std::string& line : body) help.examples.push_back(line.substr(Indent(line)));
      } else {
        Section section{name, std::string(), ParseSection(body, commonColumn)};
        const size_t remark = name.find(" (");
        if (remark != std::string::npos && name.back() == ')') {
          section.heading = name.substr(0, remark);
          section.remark = name.substr(remark + 2, name.size() - remark - 3);
        }
        help.options.push_back(section);
      }
      continue;
    }
    bool exitStatus = false;
    for (const std::string& line : block) exitStatus |= StartsWith(line, "Exit status");
    std::vector<std::string> paragraph;
    for (const std::string& line : block) paragraph.push_back(line.substr(Indent(line)));
    (exitStatus ? help.exitStatus : help.description).push_back(paragraph);
  }
  return help;
}

// Text as roff reads it: a backslash and a minus escaped, a line that would read as a request
// guarded.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

bool IsOptionChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// A term in bold and italics: the option names bold, the values' names (PATH, CODE) italic, a
// keyword that stands alone (drop, truncate[=N]) bold.
std::string RoffTerm(const std::string& term) {
  std::string out;
  size_t i = 0;
  while (i < term.size()) {
    const char c = term[i];
    const bool optionStart = c == '-' && (i == 0 || term[i - 1] == ' ') && i + 1 < term.size() &&
                             IsOptionChar(term[i + 1]);
    const bool keywordStart = i == 0 && std::islower(static_cast<unsigned char>(c));
    if (optionStart || keywordStart) {
      size_t end = i + 1;
      while (end < term.size() && IsOptionChar(term[end])) ++end;
      const bool keyword =
          optionStart || end == term.size() || term[end] == '[' || term[end] == '=';
      if (keyword) {
        out += "\\fB" + Roff(term.substr(i, end - i)) + "\\fR";
        i = end;
        continue;
      }
    }
    if (std::isupper(static_cast<unsigned char>(c))) {
      size_t end = i + 1;
      while (end < term.size() &&
             (std::isupper(static_cast<unsigned char>(term[end])) ||
              std::isdigit(static_cast<unsigned char>(term[end])) || term[end] == '_')) {
        ++end;
      }
      out += "\\fI" + Roff(term.substr(i, end - i)) + "\\fR";
      i = end;
      continue;
    }
    out += Roff(std::string(1, c));
    ++i;
  }
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void Paragraphs(std::ostream& out, const std::vector<std::vector<std::string>>& paragraphs) {
  bool first = true;
  for (const std::vector<std::string>& paragraph : paragraphs) {
    if (!first) out << ".PP\n";
    first = false;
    for (const std::string& line : paragraph) {
      out << Roff(line) << '\n';
      // A line laid out with a gap ("e.g.  frenic-sim: line /dev/pts/5 ...") ends there.
      if (line.find("  ") != std::string::npos) out << ".br\n";
    }
  }
}

// Lines that are no item (a list of commands, a remark): each its own line, wrapped where it is
// longer than the page is wide.
void KeptLines(std::ostream& out, const std::vector<std::string>& lines) {
  out << ".PP\n.RS\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out << ".br\n";
    out << Roff(lines[i]) << '\n';
  }
  out << ".RE\n";
}

// A command line of the examples, cut at spaces into lines of at most kExampleWidth, each but the
// last ended with " \" as a shell continues a line.
constexpr size_t kExampleWidth = 72;  // an 80-column page less its indent
std::vector<std::string> ExampleLines(const std::string& command) {
  std::vector<std::string> lines;
  std::string rest = command;
  std::string indent;
  while (indent.size() + rest.size() > kExampleWidth) {
    const size_t room = kExampleWidth - indent.size() - 2;  // for " \"
    const size_t cut = rest.rfind(' ', room);
    if (cut == std::string::npos || cut == 0) break;
    lines.push_back(indent + rest.substr(0, cut) + " \\");
    rest = rest.substr(cut + 1);
    indent = "    ";
  }
  lines.push_back(indent + rest);
  return lines;
}

struct ManSettings {
  std::string name;
  std::string summary;
  std::string source;
  std::string date;
  std::vector<std::string> seeAlso;
};

std::string ManPage(const Help& help, const ManSettings& settings) {
  std::ostringstream out;
  out << ".\\\" " << settings.name << "(1), made from \"" << settings.name
      << " --help\" when the program was built:\n"
      << ".\\\" its options are written once, in the program. Do not edit.\n";
  out << ".TH " << Roff(Upper(settings.name)) << " 1 " << settings.date << " \""
      << Roff(settings.source) << "\" \"User Commands\"\n";
  out << ".nh\n";  // option names and paths are not to be hyphenated
  out << ".SH NAME\n" << Roff(settings.name) << " \\- " << Roff(settings.summary) << '\n';
  out << ".SH SYNOPSIS\n";
  for (size_t i = 0; i < help.usage.size(); ++i) {
    std::string form = help.usage[i];
    if (i > 0) out << ".br\n";
    if (StartsWith(form, settings.name)) {
      out << ".B " << Roff(settings.name) << '\n';
      form = form.substr(settings.name.size());
      const size_t start = form.find_first_not_of(' ');
      form = start == std::string::npos ? std::string() : form.substr(start);
    }
    if (!form.empty()) out << Roff(form) << '\n';
  }
  out << ".SH DESCRIPTION\n";
  Paragraphs(out, help.description);
  out << ".SH OPTIONS\n";
  for (const Section& section : help.options) {
    out << ".SS " << Roff(section.heading) << '\n';
    if (!section.remark.empty()) {
      // The heading's remark as a sentence of its own: "A bare number: seconds for ...".
      std::string sentence = section.remark;
      sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
      if (sentence.back() != '.') sentence += '.';
      out << ".PP\n" << Roff(sentence) << '\n';
    }
    for (const Block& block : section.blocks) {
      if (block.kept) {
        KeptLines(out, block.lines);
        continue;
      }
      for (const Item& item : block.items) {
        out << ".TP\n" << RoffTerm(item.term) << '\n';
        for (const std::string& line : item.text) out << Roff(line) << '\n';
      }
    }
  }
  out << ".SH \"EXIT STATUS\"\n";
  Paragraphs(out, help.exitStatus);
  if (!help.examples.empty()) {
    out << ".SH EXAMPLES\n";
    out << ".nf\n";
    for (const std::string& command : help.examples) {
      for (const std::string& line : ExampleLines(command)) out << Roff(line) << '\n';
    }
    out << ".fi\n";
  }
  out << ".SH \"SEE ALSO\"\n";
  for (size_t i = 0; i < settings.seeAlso.size(); ++i) {
    out << ".BR " << Roff(settings.seeAlso[i]) << " (1)"
        << (i + 1 < settings.seeAlso.size() ? "," : "") << '\n';
  }
  return out.str();
}

// An option as the completion knows it.
struct Option {
  std::vector<std::string> names;  // "-p", "--port"
  std::string value;               // "PATH", "" for a flag
  bool optional = false;           // "--trace[=PATH]": a value only after '='
};

std::vector<Option> Options(const Help& help) {
  std::vector<Option> options;
  for (const Section& section : help.options) {
    for (const Block& block : section.blocks) {
      for (const Item& item : block.items) {
        if (item.term.empty() || item.term[0] != '-') continue;
        Option option;
        std::istringstream words(item.term);
        std::string word;
        while (words >> word) {
          if (!word.empty() && word.back() == ',') word.pop_back();
          if (word.size() > 1 && word[0] == '-') {
            const size_t bracket = word.find("[=");
            if (bracket != std::string::npos) {
              option.optional = true;
              option.value = word.substr(bracket + 2, word.find(']') - bracket - 2);
              word = word.substr(0, bracket);
            }
            option.names.push_back(word);
          } else if (option.value.empty()) {
            option.value = word;
          }
        }
        options.push_back(option);
      }
    }
  }
  return options;
}

std::string Join(const std::vector<std::string>& words, const std::string& between) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : between) + word;
  return out;
}

// A serial device: the port of frenic-poll, the device frenic-sim answers on.
bool IsDeviceOption(const Option& option) {
  for (const std::string& name : option.names) {
    if (name == "--port" || name == "--device") return true;
  }
  return false;
}

bool IsFileValue(const std::string& value) { return value == "PATH" || value == "FILE"; }

std::string Completion(const Help& help, const std::string& name) {
  std::string function = "_" + name;
  std::replace(function.begin(), function.end(), '-', '_');
  const std::vector<Option> options = Options(help);
  std::vector<std::string> all;
  std::vector<std::string> devices;
  std::vector<std::string> files;
  std::vector<std::string> others;
  std::vector<std::string> optionalFiles;
  for (const Option& option : options) {
    all.insert(all.end(), option.names.begin(), option.names.end());
    if (option.value.empty()) continue;
    std::vector<std::string>& into = option.optional             ? optionalFiles
                                     : IsDeviceOption(option)    ? devices
                                     : IsFileValue(option.value) ? files
                                                                 : others;
    if (option.optional && !IsFileValue(option.value)) continue;
    into.insert(into.end(), option.names.begin(), option.names.end());
  }
  bool portArgument = false;  // a first argument that names a device is the port
  for (const std::string& form : help.usage)
    portArgument |= form.find("[PORT]") != std::string::npos;

  std::ostringstream out;
  out << "# bash completion for " << name << ", made from \"" << name
      << " --help\" when it was built: its option names,\n"
      << "# a serial device after " << (devices.empty() ? std::string("none") : Join(devices, "/"))
      << ", a file after an option that takes a PATH or FILE.\n\n";
  out << function << "_devices() {\n"
      << "  if [[ -z $1 ]]; then\n"
      << "    mapfile -t COMPREPLY < <(compgen -G '/dev/serial/by-id/*'; compgen -G "
         "'/dev/tty[A-Z]*')\n"
      << "  else\n"
      << "    mapfile -t COMPREPLY < <(compgen -f -- \"$1\")\n"
      << "  fi\n"
      << "  compopt -o filenames 2>/dev/null || true\n"
      << "}\n\n";
  out << function << "_files() {\n"
      << "  mapfile -t COMPREPLY < <(compgen -f -- \"$1\")\n"
      << "  compopt -o filenames 2>/dev/null || true\n"
      << "}\n\n";
  out << function << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} option= attached=\n"
      << "  ((COMP_CWORD > 0)) && option=${COMP_WORDS[COMP_CWORD - 1]}\n"
      << "  # --option=value comes as \"--option\" \"=\" \"value\", or \"--option\" \"=\" before "
         "the value.\n"
      << "  if [[ $cur == = ]]; then\n"
      << "    cur= attached=1\n"
      << "  elif [[ $option == = ]] && ((COMP_CWORD > 1)); then\n"
      << "    option=${COMP_WORDS[COMP_CWORD - 2]} attached=1\n"
      << "  fi\n"
      << "  COMPREPLY=()\n"
      << "  case $option in\n";
  if (!devices.empty()) {
    out << "    " << Join(devices, " | ") << ")\n"
        << "      " << function << "_devices \"$cur\"\n"
        << "      return 0\n"
        << "      ;;\n";
  }
  if (!files.empty()) {
    out << "    " << Join(files, " | ") << ")\n"
        << "      " << function << "_files \"$cur\"\n"
        << "      return 0\n"
        << "      ;;\n";
  }
  if (!others.empty()) {
    out << "    " << Join(others, " | ") << ")\n"
        << "      return 0  # a value of its own: nothing to offer\n"
        << "      ;;\n";
  }
  out << "  esac\n";
  if (!optionalFiles.empty()) {
    out << "  if [[ -n $attached ]]; then\n"
        << "    case $option in\n"
        << "      " << Join(optionalFiles, " | ") << ")\n"
        << "        " << function << "_files \"$cur\"\n"
        << "        return 0\n"
        << "        ;;\n"
        << "    esac\n"
        << "  fi\n";
  }
  out << "  if [[ $cur == -* ]]; then\n"
      << "    mapfile -t COMPREPLY < <(compgen -W '" << Join(all, " ") << "' -- \"$cur\")\n";
  if (portArgument) {
    out << "  elif [[ $cur == /* ]]; then\n"
        << "    " << function << "_devices \"$cur\"\n";
  }
  out << "  fi\n"
      << "  return 0\n"
      << "}\n\n"
      << "complete -F " << function << " " << name << '\n';
  return out.str();
}

// What `program --help` prints.
bool HelpOf(const std::string& program, std::string* text) {
  std::string quoted = "'";
  for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "' --help";
  FILE* pipe = popen(quoted.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text->append(buffer, got);
  return pclose(pipe) == 0 && !text->empty();
}

int Usage(const std::string& why) {
  std::cerr << "frenic_help_pages: " << why << "\n"
            << "usage: frenic_help_pages man|completion (--help-of PROGRAM | --help-file FILE) "
               "--name NAME [--summary TEXT --source TEXT --date DATE --see-also NAME...] "
               "--output FILE\n";
  return 2;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage("no kind of page");
  const std::string kind = argv[1];
  if (kind != "man" && kind != "completion")
    return Usage("'" + kind + "' is not man or completion");
  ManSettings man;
  std::string helpOf;
  std::string helpFile;
  std::string output;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--help-of") {
      helpOf = value;
    } else if (option == "--help-file") {
      helpFile = value;
    } else if (option == "--name") {
      man.name = value;
    } else if (option == "--summary") {
      man.summary = value;
    } else if (option == "--source") {
      man.source = value;
    } else if (option == "--date") {
      man.date = value;
    } else if (option == "--see-also") {
      man.seeAlso.push_back(value);
    } else if (option == "--output") {
      output = value;
    } else {
      return Usage("unknown option " + option);
    }
  }
  if (man.name.empty() || output.empty() || helpOf.empty() == helpFile.empty()) {
    return Usage("give --name, --output and one of --help-of and --help-file");
  }
  if (kind == "man" && (man.summary.empty() || man.source.empty() || man.date.empty())) {
    return Usage("a man page needs --summary, --source and --date");
  }
  std::string text;
  if (!helpOf.empty()) {
    if (!HelpOf(helpOf, &text)) {
      std::cerr << "frenic_help_pages: " << helpOf << " --help printed nothing or failed\n";
      return 1;
    }
  } else {
    std::ifstream file(helpFile);
    std::ostringstream read;
    read << file.rdbuf();
    text = read.str();
    if (!file || text.empty()) {
      std::cerr << "frenic_help_pages: cannot read " << helpFile << '\n';
      return 1;
    }
  }
  const Help help = ParseHelp(text);
  if (help.usage.empty() || help.options.empty() || help.exitStatus.empty()) {
    std::cerr << "frenic_help_pages: the help text has no "
              << (help.usage.empty()     ? "\"Usage:\" line"
                  : help.options.empty() ? "section of options"
                                         : "paragraph on the exit status")
              << '\n';
    return 1;
  }
  const std::string page = kind == "man" ? ManPage(help, man) : Completion(help, man.name);
  // Written whole, then moved into place, so that a build stopped halfway leaves no half page.
  const std::string partial = output + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << page;
    if (!file) {
      std::cerr << "frenic_help_pages: cannot write " << partial << '\n';
      return 1;
    }
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::cerr << "frenic_help_pages: cannot write " << output << '\n';
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace papers

int main(int argc, char** argv) { return papers::Main(argc, argv); }

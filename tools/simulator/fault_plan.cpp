/*
 * Reads fault settings into rules, draws for a request which of them act, and reshapes the reply
 * bytes to match. ParseFault builds a rule, Decide folds the rules that match into one
 * FaultDecision, and Shape applies that decision to a finished reply and cuts it into timed
 * pieces. Decide and Shape draw from the same generator, so a run repeats when the seed, the rules
 * and the sequence of requests and replies are all the same. An extra draw in either one shifts
 * every draw after it.
 */
#include "fault_plan.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace frenic_sim {

// The state itself just steps by an odd constant; the mixing works on a copy. Storing the mixed
// value back would give a different sequence for the same seed.
std::uint64_t Random::Next() {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return mixed ^ (mixed >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The largest
// result is 1 - 2^-53, so a test against probability 1 passes every time and one against 0 never
// does.
double Random::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

int Random::Below(int bound) {
  return static_cast<int>(Next() % static_cast<std::uint64_t>(bound));
}

// A rule limited to codes never matches a request without a code. A negative number in a key
// stands for the whole group.
bool FaultRule::Touches(const RequestInfo& request) const {
  if (codes.empty()) return true;
  if (!request.code) return false;
  return std::any_of(codes.begin(), codes.end(), [&](const CodeKey& key) {
    return key.group == request.code->group &&
           (key.number < 0 || key.number == request.code->number);
  });
}

namespace {

struct KindName {
  std::string_view name;
  FaultKind kind;
  bool needsArgument;
  bool takesArgument;
};
constexpr KindName kKinds[] = {
    {"drop", FaultKind::kDrop, false, false},        {"corrupt", FaultKind::kCorrupt, false, false},
    {"truncate", FaultKind::kTruncate, false, true}, {"nak", FaultKind::kForcedNak, true, true},
    {"delay", FaultKind::kDelay, true, true},        {"split", FaultKind::kSplit, false, true},
    {"echo", FaultKind::kEcho, false, false},        {"hangup", FaultKind::kHangup, false, true},
    {"alter", FaultKind::kAlter, false, false},
};

constexpr int kLowestErrorCode = 71;
constexpr int kHighestErrorCode = 81;
constexpr int kDefaultSplitGapMs = 5;
constexpr int kLongestDelayMs = 600000;

// The whole text has to be used up: "0x4F" gives 79, while "12a" fails although *value may already
// hold 12. A bare "0x" is too short for the hex branch and fails as decimal at the 'x'. A minus
// sign is accepted here, so callers check the range.
bool ParseInt(std::string_view text, int* value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return status == std::errc() && end == text.data() + text.size();
}

// Takes plain digits with at most one point, no sign or exponent: ".5" and "1." pass, "." and
// "1.5" fail. *value is written on success only.
bool ParseProbability(std::string_view text, double* value) {
  // from_chars for double is not in every standard library this builds with; digits by hand.
  if (text.empty()) return false;
  double result = 0;
  std::size_t pos = 0;
  bool anyDigit = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    result = result * 10 + (text[pos++] - '0');
    anyDigit = true;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    double scale = 0.1;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      result += (text[pos++] - '0') * scale;
      scale /= 10;
      anyDigit = true;
    }
  }
  if (!anyDigit || pos != text.size() || result > 1.0) return false;
  *value = result;
  return true;
}

bool ParseCodeKey(std::string_view text, CodeKey* key) {
  if (text.size() == 1) {
    // Adding "00" lets a lone letter go through the same lookup as a full code: "M" is read as
    // "M00", and the number is then replaced by -1 for the whole group.
    const std::optional<FunctionCode> code = ParseCodeName(std::string(text) + "00");
    if (!code) return false;
    *key = CodeKey{code->group, -1};
    return true;
  }
  const std::optional<FunctionCode> code = ParseCodeName(text);
  if (!code) return false;
  *key = CodeKey{code->group, code->number};
  return true;
}

}  // namespace

// Cuts the text from the right: first at '@', then ':', then '='. "nak=79:0.5@S05,M" gives the
// codes "S05,M", the probability "0.5", the argument "79" and the kind "nak".
std::optional<FaultRule> ParseFault(std::string_view text, std::string* error) {
  FaultRule rule;
  rule.text = std::string(text);
  std::string_view rest = text;

  std::string_view codes;
  bool hasCodes = false;
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    codes = rest.substr(at + 1);
    hasCodes = true;
    rest = rest.substr(0, at);
    if (codes.empty()) {
      *error = "no function code after '@' in \"" + rule.text + "\"";
      return std::nullopt;
    }
  }
  // The flags tell a missing part from an empty one: "drop" has probability 1, but "drop:" is an
  // error.
  std::string_view probability;
  bool hasProbability = false;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    probability = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    hasProbability = true;
  }
  std::string_view argument;
  bool hasArgument = false;
  if (const std::size_t equals = rest.find('='); equals != std::string_view::npos) {
    argument = rest.substr(equals + 1);
    rest = rest.substr(0, equals);
    hasArgument = true;
  }

  const KindName* kind = nullptr;
  for (const KindName& candidate : kKinds) {
    if (candidate.name == rest) kind = &candidate;
  }
  if (kind == nullptr) {
    *error = "unknown fault \"" + std::string(rest) +
             "\" (drop, corrupt, alter, truncate, nak, delay, split, echo, hangup)";
    return std::nullopt;
  }
  rule.kind = kind->kind;
  if (kind->needsArgument && !hasArgument) {
    *error = std::string(kind->name) + " needs a value, as in " +
             (rule.kind == FaultKind::kForcedNak ? "nak=79" : "delay=300");
    return std::nullopt;
  }
  if (hasArgument && !kind->takesArgument) {
    *error = std::string(kind->name) + " takes no value";
    return std::nullopt;
  }
  if (hasArgument) {
    // Negative values are refused because -1 in the rule means that no argument was given.
    if (!ParseInt(argument, &rule.argument) || rule.argument < 0) {
      *error = "\"" + std::string(argument) + "\" is not a number in \"" + rule.text + "\"";
      return std::nullopt;
    }
    if (rule.kind == FaultKind::kForcedNak &&
        (rule.argument < kLowestErrorCode || rule.argument > kHighestErrorCode)) {
      *error = "NAK code " + std::string(argument) + " is outside 71..81 (0x47..0x51)";
      return std::nullopt;
    }
    // 0 cannot be asked for, since Decide and Shape use it for a drawn length; a whole frame's
    // length would cut nothing.
    if (rule.kind == FaultKind::kTruncate &&
        (rule.argument < 1 || rule.argument >= static_cast<int>(kFrameLength))) {
      *error = "truncate keeps 1 to 15 bytes";
      return std::nullopt;
    }
    // The limit holds for every kind that gets this far with a value, so it bounds split gaps and
    // hangup times as well as delays.
    if (rule.argument > kLongestDelayMs) {
      *error = "\"" + std::string(argument) + "\" is too long (at most 600000 ms)";
      return std::nullopt;
    }
  }
  if (hasProbability && !ParseProbability(probability, &rule.probability)) {
    *error = "probability \"" + std::string(probability) + "\" is not a number from 0 to 1";
    return std::nullopt;
  }
  if (hasCodes) {
    // Runs once per comma-separated item. After a trailing comma, as in "S05,", the last item is
    // empty and is refused.
    while (true) {
      const std::size_t comma = codes.find(',');
      const std::string_view one = codes.substr(0, comma);
      CodeKey key;
      if (!ParseCodeKey(one, &key)) {
        *error =
            "\"" + std::string(one) + "\" is not a function code (like S05) or a group (like M)";
        return std::nullopt;
      }
      rule.codes.push_back(key);
      if (comma == std::string_view::npos) break;
      codes = codes.substr(comma + 1);
    }
  }
  return rule;
}

Bytes Delivery::Reply() const {
  Bytes joined;
  for (const Piece& piece : pieces)
    joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
  return joined;
}

// Later rules move down by one, so an index taken before the call may name another rule after it.
bool FaultPlan::Remove(std::size_t index) {
  if (index >= rules.size()) return false;
  rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Goes through the rules in the order they were added. When several act, delays add up, the first
// NAK code stays, and the last truncate, split or hangup replaces the earlier ones. Every rule
// that acts is listed in applied, even if another one overrides its value.
FaultDecision FaultPlan::Decide(const RequestInfo& request) {
  FaultDecision decision;
  for (const FaultRule& rule : rules) {
    if (!rule.Touches(request)) continue;
    // Drawn even when the probability is 0 or 1, so changing a probability leaves the number of
    // draws made here the same.
    if (!(random.Unit() < rule.probability)) continue;
    decision.applied.push_back(rule.text);
    switch (rule.kind) {
      case FaultKind::kDrop:
        decision.drop = true;
        break;
      case FaultKind::kCorrupt:
        decision.corrupt = true;
        break;
      case FaultKind::kAlter:
        decision.alter = true;
        break;
      case FaultKind::kTruncate:
        decision.truncate = std::max(rule.argument, 0);
        break;
      case FaultKind::kForcedNak:
        if (decision.nak == 0) decision.nak = rule.argument;
        break;
      case FaultKind::kDelay:
        decision.delayMs += rule.argument;
        break;
      case FaultKind::kSplit:
        // A given gap of 0 still splits the reply; -1, no argument, becomes 5 ms.
        decision.splitGapMs = rule.argument >= 0 ? rule.argument : kDefaultSplitGapMs;
        break;
      case FaultKind::kEcho:
        decision.echo = true;
        break;
      case FaultKind::kHangup:
        decision.hangup = true;
        decision.reopenAfterMs = std::max(rule.argument, 0);
        break;
    }
  }
  return decision;
}

// The decision's NAK code is not used here: a forced NAK has to be in the reply already. An echo
// is kept even when a hangup or drop leaves no pieces.
Delivery FaultPlan::Shape(const FaultDecision& decision, ByteView request, Bytes reply) {
  Delivery delivery;
  delivery.applied = decision.applied;
  if (decision.echo) delivery.echo.assign(request.begin(), request.end());
  if (decision.hangup) {
    delivery.hangup = true;
    delivery.reopenAfterMs = decision.reopenAfterMs;
    return delivery;
  }
  if (decision.drop || reply.empty()) return delivery;

  // A good read reply only: the data digits of a write's reply echo the request, and a NAK
  // carries no value. The polarity at 8 stays; M09 and M35 send their magnitude here.
  const bool readReply =
      reply.size() == kFrameLength && reply[kControlPos] == kAck && reply[kCommandPos] == 'R';
  unsigned value = 0;
  if (decision.alter && readReply && ParseHex(reply, kDataPos, 4, &value)) {
    // Flipping one bit can never give back the same value: 0x1388 (5000) with bit 3 flipped is
    // 0x1380 (4992). The sum is redone afterwards, and corrupt comes later so that it can still
    // spoil it.
    PutHexWord(reply, kDataPos, static_cast<std::uint16_t>(value ^ (1u << random.Below(16))));
    SetSumDigits(reply);
  }

  if (decision.corrupt) {
    if (reply.size() == kFrameLength) {
      // Another hex digit in the low place: still a well-formed frame, with a wrong sum.
      const int old = HexDigitValue(reply[kSumPos + 1]);
      // Adds 1 to 15 modulo 16, so the new digit differs from the old: 9 with a draw of 14 gives
      // 24 % 16 = 8.
      const int replacement = (std::max(old, 0) + 1 + random.Below(15)) % 16;
      reply[kSumPos + 1] = static_cast<std::uint8_t>(HexDigit(replacement));
    } else {
      reply.back() ^= 0x80;
    }
  }
  if (decision.truncate >= 0) {
    // 0: a length drawn from 1..size-1 (a one-byte reply is cut to nothing).
    std::size_t keep = static_cast<std::size_t>(decision.truncate);
    // For 16 bytes the draw is 0 to 14, which keeps 1 to 15. A given length beyond a short reply
    // leaves it whole.
    if (keep == 0 && reply.size() > 1) {
      keep = 1 + static_cast<std::size_t>(random.Below(static_cast<int>(reply.size()) - 1));
    }
    if (keep < reply.size()) reply.resize(keep);
  }
  if (reply.empty()) return delivery;

  std::vector<std::size_t> cuts;  // positions where a new piece starts
  if (decision.splitGapMs >= 0 && reply.size() > 1) {
    // A reply of n bytes has n - 1 places to cut, and the bound keeps the cuts within that number:
    // 16 bytes give 2 to 4 pieces, 2 bytes exactly 2. Without it the loop below could search for
    // ever for another distinct place.
    const int pieces = 2 + random.Below(std::min<int>(3, static_cast<int>(reply.size()) - 1));
    while (static_cast<int>(cuts.size()) < pieces - 1) {
      const std::size_t cut =
          1 + static_cast<std::size_t>(random.Below(static_cast<int>(reply.size()) - 1));
      if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
    }
    // The cuts are drawn in any order, but the loop below needs them rising.
    std::sort(cuts.begin(), cuts.end());
  }
  // Cuts at 4 and 10 in 16 bytes give the pieces 0-3, 4-9 and 10-15. With no cuts the loop runs
  // once and sends the reply whole. The delay goes before the first piece and the split gap before
  // each later one.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : reply.size();
    Piece piece;
    piece.gapMs = i == 0 ? decision.delayMs : decision.splitGapMs;
    piece.bytes.assign(reply.begin() + static_cast<std::ptrdiff_t>(start),
                       reply.begin() + static_cast<std::ptrdiff_t>(end));
    delivery.pieces.push_back(std::move(piece));
    start = end;
  }
  return delivery;
}

}  // namespace frenic_sim

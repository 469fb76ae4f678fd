// Faults the simulator puts on the line, drawn from a seeded generator so that a run repeats.
// One setting per --fault option or "fault add" command:
//
//   KIND[=ARGUMENT][:PROBABILITY][@CODE[,CODE...]]
//
//   drop            no reply
//   corrupt         the reply's check sum made wrong (it stays two hex digits)
//   alter           one bit of a read's value flipped and the check sum made to match: a
//                   wrong value that passes every check (only a good read reply is touched)
//   truncate[=N]    only the first N bytes of the reply (default: a length drawn from 1..15)
//   nak=CODE        NAK CODE in place of the reply, the request not carried out; CODE decimal
//                   (71..81, as the inverters number them) or hex with 0x (0x4F)
//   delay=MS        the reply held back MS milliseconds
//   split[=GAP]     the reply in 2 to 4 pieces with GAP ms between them (default 5)
//   echo            the request sent back before the reply, as a 2-wire adapter hears itself
//   hangup[=MS]     the line vanishes (the pty master is closed) in place of the reply; it comes
//                   back after MS ms, or when "reopen" is asked for (MS absent or 0)
//
//   PROBABILITY     0..1, default 1: the share of the requests the fault touches
//   CODE            a function code (S05, M09, o01) or a whole group (M); only requests for
//                   those codes are touched. Without it, every request is.
//
// Examples: drop:0.2   nak=79@S05   delay=300:0.1@M09   split=8:0.5   echo
//
// Faults act in this order on one reply: hangup or drop (nothing more), nak, alter, corrupt,
// truncate, split, delay; echo goes out before whatever is left. Each matching setting draws
// from the generator once per request, whether it then acts or not.
#ifndef FRENIC_SIMULATOR_FAULT_PLAN_H
#define FRENIC_SIMULATOR_FAULT_PLAN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_frame.h"
#include "simulator_core.h"

namespace frenic_sim {

// splitmix64: small, and the same numbers on every platform (the standard distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t Next();
  double Unit();         // [0, 1)
  int Below(int bound);  // [0, bound); Requires: bound > 0.

 private:
  std::uint64_t state;
};

enum class FaultKind {
  kDrop,
  kCorrupt,
  kTruncate,
  kForcedNak,
  kDelay,
  kSplit,
  kEcho,
  kHangup,
  kAlter,
};

struct CodeKey {
  int group = 0;
  int number = -1;  // -1: every number of the group
};

struct FaultRule {
  FaultKind kind = FaultKind::kDrop;
  int argument = -1;  // -1: none given
  double probability = 1.0;
  std::vector<CodeKey> codes;  // empty: every request
  std::string text;            // as written
  bool Touches(const RequestInfo& request) const;
};

// The rule in `text`, or nothing with the reason in *error.
std::optional<FaultRule> ParseFault(std::string_view text, std::string* error);

// What the faults drawn for one request do to it.
struct FaultDecision {
  bool drop = false;
  bool hangup = false;
  int reopenAfterMs = 0;  // 0: on request
  int nak = 0;            // 0: none
  bool alter = false;
  bool corrupt = false;
  int truncate = -1;    // -1: none; 0: a drawn length
  int splitGapMs = -1;  // -1: none
  int delayMs = 0;
  bool echo = false;
  std::vector<std::string> applied;  // the settings that act, as written
};

struct Piece {
  int gapMs = 0;  // before this piece, after the one before it (or after the request)
  Bytes bytes;
};

// What goes back on the line for one request.
struct Delivery {
  Bytes echo;                 // sent at once; empty: none
  std::vector<Piece> pieces;  // the reply; empty: none
  bool hangup = false;
  int reopenAfterMs = 0;
  std::vector<std::string> applied;
  Bytes Reply() const;  // the pieces joined
};

class FaultPlan {
 public:
  explicit FaultPlan(std::uint64_t seed) : random(seed) {}

  void Add(FaultRule rule) { rules.push_back(std::move(rule)); }
  bool Remove(std::size_t index);  // 0-based; false when there is no such setting
  void Clear() { rules.clear(); }
  const std::vector<FaultRule>& Rules() const { return rules; }
  void Reseed(std::uint64_t seed) { random = Random(seed); }

  // Draws the faults for one request (before the core answers it, so that a forced NAK can
  // keep a write from being carried out).
  FaultDecision Decide(const RequestInfo& request);
  // The bytes for the line: the reply (possibly empty) shaped by the decision.
  Delivery Shape(const FaultDecision& decision, ByteView request, Bytes reply);

 private:
  Random random;
  std::vector<FaultRule> rules;
};

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_FAULT_PLAN_H

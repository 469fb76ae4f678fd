// Writes the seed corpora of the fuzz targets: good and failing exchanges made from the worked
// frames of the protocol notes (station 12) and from the tests' own reply maker.
//
//   frenic_fuzz_seeds <corpus folder>     writes <folder>/<target>/<name> for every seed
#include <QtCore/QByteArray>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "data_com_input.h"
#include "reply_check_input.h"
#include "simulator_stream_input.h"
#include "support/replies.h"

namespace {

namespace fs = std::filesystem;

// fromHex skips the spaces, so a frame can be written byte by byte. The std::string is built with
// an explicit size, so zero bytes inside a seed survive.
std::string Hex(const char* spaced) { return QByteArray::fromHex(spaced).toStdString(); }
std::string Str(const QByteArray& bytes) { return bytes.toStdString(); }

// The worked frames, station 12.
const std::string kReadM09 = Hex("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33");
// The data digits 0BB8 are 3000. The check digits are the low byte of the sum from the first
// station digit through ETX: here the sum is 0x280, which gives "80".
const std::string kAckM09 = Hex("01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30");
const std::string kWriteS01 = Hex("01 31 32 05 57 53 30 31 20 30 46 41 30 03 37 44");
const std::string kAckS01 = Hex("01 31 32 06 57 53 30 31 20 30 46 41 30 03 37 45");
// This reply and the next carry the same code, 4C, in the last two data places and differ only in
// the padding before it. Two zeros instead of two spaces add 0x20 to the sum, so the check digits
// go from 5D to 7D.
const std::string kNakS01Spaces = Hex("01 31 32 15 57 53 30 31 20 20 20 34 43 03 35 44");
const std::string kNakS01Zeros = Hex("01 31 32 15 57 53 30 31 20 30 30 34 43 03 37 44");

// A standard request made with the tests' check-digit maker.
std::string Request(int station, char command, char group, int number, const char* data = "0000") {
  // Sixteen frame bytes and the terminating NUL that snprintf writes. The count holds only for a
  // station and number of at most two digits and for data of exactly four characters: "%.4s" cuts
  // longer text but does not pad shorter text, which would move ETX out of its place.
  char text[17];
  std::snprintf(text, sizeof text, "\x01%02d\x05%c%c%02d %.4s\x03..", station, command, group,
                number, data);
  // The size is given so that the NUL stays out. The two dots at the end only hold the place of
  // the check digits, which can be worked out once the other bytes are set.
  QByteArray frame(text, 16);
  testing_replies::FixCheckDigits(frame);
  return Str(frame);
}

std::string Ack(int station, char command, char group, int number, quint16 value,
                bool negative = false) {
  return Str(testing_replies::AckReply(station, command, group, number, value, negative));
}

// A packed request, its check byte the sum of the bytes before it.
std::string Packed(int access, int station, int area, unsigned address,
                   const std::vector<quint16>& words = {}, unsigned count = 1) {
  // The fixed part is 21 bytes and the check byte one more, so a read is 22 bytes long and a write
  // of two words is 26. The length is a single byte, so a write fits at most 116 words (22 + 232 =
  // 254).
  std::string frame;
  frame.push_back('\0');
  frame.push_back('\1');
  frame.push_back(static_cast<char>(access));
  frame.push_back('\0');
  frame.push_back(static_cast<char>(station));
  frame.push_back(static_cast<char>(area >> 8));
  frame.push_back(static_cast<char>(area));
  // The address goes out high byte first, like the area and the count; the data words further down
  // go low byte first.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(address >> shift));
  // A write takes its count from the words given and ignores the count argument, so the two cannot
  // disagree.
  const unsigned sentCount = access == 1 ? static_cast<unsigned>(words.size()) : count;
  frame.push_back(static_cast<char>(sentCount >> 8));
  frame.push_back(static_cast<char>(sentCount));
  frame.append(8, '\0');
  for (quint16 word : words) {
    // 3000 is 0x0BB8 and goes out as B8 0B.
    frame.push_back(static_cast<char>(word & 0xFF));
    frame.push_back(static_cast<char>(word >> 8));
  }
  // The length counts the check byte that is still to come, hence the + 1. It has to be stored
  // before the sum is taken, because the sum covers it too. For a read of area 8, address 9 at
  // station 12 the bytes add up to 22 + 1 + 12 + 8 + 9 + 1 = 53, so the check byte is 0x35.
  frame[0] = static_cast<char>(frame.size() + 1);
  unsigned sum = 0;
  for (char byte : frame) sum += static_cast<std::uint8_t>(byte);
  frame.push_back(static_cast<char>(sum));
  return frame;
}

int written = 0;

// Target and name together form the path, so a name must be unique within its target: a second
// seed of that name would replace the first and still be counted. Running the tool again
// overwrites the seeds in place. Binary mode keeps bytes such as 0x0A unchanged on every platform.
void Write(const fs::path& folder, const char* target, const char* name, const std::string& bytes) {
  const fs::path directory = folder / target;
  fs::create_directories(directory);
  std::ofstream out(directory / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

namespace dc = fuzz_data_com;

// The target reads the default station from the upper four bits of the flags, which leaves the
// lower four for the mode and the switches and limits the station to 15.
constexpr std::uint8_t kStation12 = 12 << 4;

// Areas are indexes into the letters FECPHAoSM, so 4 is H, 7 is S and 8 is M. What value means
// depends on the op: for a one-shot read its high byte is the origin id and its low byte the
// request id (0x0203 gives 2 and 3); for a write it is the first data word, and each further word
// is one higher. The write variant, the explicit length and the rest-of-input mark keep their
// defaults, so callers set them on the result.
dc::Exchange Exchange(std::uint8_t op, int area, std::uint8_t address, std::uint8_t station,
                      int count, std::uint16_t value, const std::string& reply) {
  dc::Exchange exchange;
  exchange.op = op;
  exchange.area = dc::AreaByte(area);
  exchange.address = address;
  exchange.station = station;
  exchange.count = dc::CountByte(count);
  exchange.value = value;
  exchange.reply = reply;
  return exchange;
}

// An exchange that queues nothing: the reply to the frame in flight.
dc::Exchange Answer(const std::string& reply, std::uint8_t op = dc::kNothing) {
  // The target still runs a whole turn for it, ComCommunication and then DataCom, so this is how a
  // seed answers a repeated frame or the next one of a longer request.
  return Exchange(op, 0, 0, 0, 0, 0, reply);
}

// The header must come first and the exchanges in the order of their turns, since the target reads
// the bytes straight through. The context 0x2A is the value the completion callback has to be
// handed back.
std::string DataComInput(std::uint8_t flags, int retryLimit,
                         std::initializer_list<dc::Exchange> exchanges, int blockSize = 1) {
  dc::Header header;
  header.flags = flags;
  header.retry = dc::RetryLimitByte(retryLimit);
  header.block = dc::BlockSizeByte(blockSize);
  header.context = 0x2A;
  std::string out;
  dc::AppendHeader(out, header);
  for (const dc::Exchange& exchange : exchanges) dc::AppendExchange(out, exchange);
  return out;
}

void DataComSeeds(const fs::path& folder) {
  const char* target = "fuzz_data_com";
  const std::uint8_t ascii = kStation12 | dc::kCallbackFlag;
  const std::uint8_t packed = ascii | 1;  // mode 1
  using dc::kOnceRead;
  using dc::kReadList;
  using dc::kWrite;

  Write(folder, target, "once_read_m09_ack",
        DataComInput(ascii, 0, {Exchange(kOnceRead, 8, 9, 12, 1, 0x0001, kAckM09)}));
  Write(folder, target, "read_list_m09_ack",
        DataComInput(ascii, 0, {Exchange(kReadList, 8, 9, 12, 1, 0, kAckM09)}));
  Write(folder, target, "read_list_m09_negative",
        DataComInput(ascii, 0,
                     {Exchange(kReadList, 8, 9, 12, 1, 0, Ack(12, 'R', 'M', 9, 3000, true))}));
  // The request has valid check digits and the right fields; only its control byte, 05 where an
  // answer has 06, shows that it is no answer.
  Write(folder, target, "read_m09_request_as_reply",
        DataComInput(ascii, 0, {Exchange(kOnceRead, 8, 9, 12, 1, 0x0001, kReadM09)}));
  // The first reply lacks its last check digit. The retry limit of 1 keeps the request alive for
  // the complete reply in the second turn.
  Write(folder, target, "read_m09_short_reply",
        DataComInput(
            ascii, 1,
            {Exchange(kOnceRead, 8, 9, 12, 1, 0x0001, kAckM09.substr(0, 15)), Answer(kAckM09)}));
  Write(folder, target, "write_s01_ack",
        DataComInput(ascii, 0, {Exchange(kWrite, 7, 1, 12, 1, 0x0FA0, kAckS01)}));
  Write(folder, target, "write_s01_nak_spaces",
        DataComInput(ascii, 0, {Exchange(kWrite, 7, 1, 12, 1, 0x0FA0, kNakS01Spaces)}));
  Write(folder, target, "write_s01_nak_zeros",
        DataComInput(ascii, 0, {Exchange(kWrite, 7, 1, 12, 1, 0x0FA0, kNakS01Zeros)}));
  Write(folder, target, "write_s01_nak_then_ack",
        DataComInput(ascii, 1,
                     {Exchange(kWrite, 7, 1, 12, 1, 0x0FA0, kNakS01Spaces), Answer(kAckS01)}));
  // The words are 0x0FA0, 0x0FA1 and 0x0FA2 for S01 to S03, and each gets its own reply in that
  // order, although the block size is 2.
  Write(folder, target, "write_s01_three_words",
        DataComInput(
            ascii, 0,
            {Exchange(kWrite, 7, 1, 12, 3, 0x0FA0,
                      Str(testing_replies::AckFor(QByteArray::fromStdString(kWriteS01), 0x0FA0))),
             Answer(Ack(12, 'W', 'S', 2, 0x0FA1)), Answer(Ack(12, 'W', 'S', 3, 0x0FA2))},
            2));
  // The target sets writeTarget to 0 for this variant and stores 3000 and 3001 from S05 on. The
  // read that follows is answered with the same 3000.
  dc::Exchange storeOnly = Exchange(kWrite, 7, 5, 12, 2, 3000, "");
  storeOnly.write = dc::WriteVariant(dc::kToStoreOnly, dc::kWholeWords);
  Write(folder, target, "write_store_only_then_read",
        DataComInput(
            ascii, 0,
            {storeOnly, Exchange(kOnceRead, 7, 5, 12, 1, 0x0102, Ack(12, 'R', 'S', 5, 3000))}));
  // Writes queued by the host itself: S05 by plain append and by the replacing rule, one without
  // data (no frame at all), one a byte short of two words (one frame).
  dc::Exchange plain = Exchange(kWrite, 7, 5, 12, 1, 3000, Ack(12, 'W', 'S', 5, 3000));
  plain.write = dc::WriteVariant(dc::kPlainAppend, dc::kWholeWords);
  dc::Exchange replacing = Exchange(kWrite, 7, 5, 12, 1, 3001, Ack(12, 'W', 'S', 5, 3001));
  replacing.write = dc::WriteVariant(dc::kReplacing, dc::kWholeWords);
  dc::Exchange noData = Exchange(kWrite, 7, 6, 12, 1, 0, "");
  noData.write = dc::WriteVariant(dc::kReplacing, dc::kNoData);
  dc::Exchange halfPair = Exchange(kWrite, 7, 1, 12, 2, 0x0FA0, kAckS01);
  // Two words make the bytes A0 0F A1 0F. The target drops the last one while the count stays 2,
  // so only the word for S01 is whole.
  halfPair.write = dc::WriteVariant(dc::kPlainAppend, dc::kOneByteShort);
  Write(folder, target, "host_queued_writes",
        DataComInput(ascii, 0, {plain, replacing, noData, halfPair}));
  // S06 queued twice while S05 is in flight (no reply yet): the second replaces the first.
  dc::Exchange first = Exchange(kWrite, 7, 5, 12, 1, 3000, "");
  dc::Exchange queued = Exchange(kWrite, 7, 6, 12, 1, 0x0001, "");
  // The reply is for S05, not S06, because S05 is still in flight after two turns without an
  // answer; the retry limit of 3 keeps it from being given up. S06 is answered in the next turn
  // with 2, the value of the replacement.
  dc::Exchange replacement = Exchange(kWrite, 7, 6, 12, 1, 0x0002, Ack(12, 'W', 'S', 5, 3000));
  replacement.write = dc::WriteVariant(dc::kReplacing, dc::kWholeWords);
  Write(folder, target, "write_replaced_while_queued",
        DataComInput(ascii, 3, {first, queued, replacement, Answer(Ack(12, 'W', 'S', 6, 2))}));
  Write(folder, target, "packed_once_read_m09",
        DataComInput(packed, 0, {Exchange(kOnceRead, 8, 9, 12, 1, 0x0203, kAckM09)}));
  // A packed write is answered by a single byte however many words it carries, here 3000 and 3001.
  Write(folder, target, "packed_write_s05_ack",
        DataComInput(packed, 0, {Exchange(kWrite, 7, 5, 12, 2, 3000, "\x06")}));
  Write(folder, target, "packed_write_s05_nak",
        DataComInput(packed, 1, {Exchange(kWrite, 7, 5, 12, 1, 3000, "\x15"), Answer("\x06")}));
  // The mode changes from 0 to 1 after the entry is queued and before the frame is asked for, so
  // the entry carries a mode that the settings no longer have.
  Write(folder, target, "mode_flip_read",
        DataComInput(ascii, 0, {Exchange(kReadList | dc::kFlipMode, 8, 9, 12, 1, 0, kAckM09)}));
  // The tag changes between ComCommunication and DataCom, so the reply arrives under another tag
  // than the one the request was queued with.
  Write(folder, target, "other_tag_read",
        DataComInput(ascii, 0, {Exchange(kOnceRead | dc::kFlipTag, 8, 9, 12, 1, 0x0001, kAckM09)}));
  Write(folder, target, "other_tag_aux_read",
        DataComInput(ascii, 0,
                     {Exchange(kOnceRead | dc::kOtherForm | dc::kAuxMinusOne | dc::kFlipTag, 8, 9,
                               12, 1, 0x0001, kAckM09)}));

  // The target passes a null reply but still the length of the bytes given here, so the driver
  // sees no data together with a length of 16.
  dc::Exchange noReply = Exchange(kOnceRead | dc::kNullReply, 8, 9, 12, 1, 0x0001, kAckM09);
  dc::Exchange zeroLength = Answer(kAckM09, dc::kExplicitLength);
  dc::Exchange longLength = Answer(kAckM09, dc::kExplicitLength);
  // The reply has 16 bytes, so this length reaches far past its end. For its own check the target
  // limits the length to what is there: 300 counts as 16, and the -5 below as 0.
  longLength.length = 300;
  dc::Exchange negativeLength = Answer(kAckM09, dc::kExplicitLength);
  negativeLength.length = -5;
  Write(folder, target, "no_reply_then_ack",
        DataComInput(ascii, 2, {noReply, zeroLength, Answer(kAckM09)}));
  Write(folder, target, "lengths_past_the_reply",
        DataComInput(ascii, 3,
                     {Exchange(kOnceRead, 8, 9, 12, 1, 0x0001, ""), negativeLength, longLength}));

  // Two stations in the read list, served in rotation.
  Write(folder, target, "read_list_two_stations",
        DataComInput(dc::kMultiStationFlag | kStation12, 0,
                     {Exchange(kReadList, 8, 9, 1, 1, 0, Ack(1, 'R', 'M', 9, 100)),
                      Exchange(kReadList, 8, 11, 2, 1, 0, Ack(1, 'R', 'M', 9, 101)),
                      Answer(Ack(2, 'R', 'M', 11, 200)), Answer(Ack(1, 'R', 'M', 9, 102))}));
  // The read list rebuilt from a host variable of two words: M09 and M10.
  Write(folder, target, "read_list_rebuilt",
        DataComInput(ascii, 0,
                     {Exchange(kReadList | dc::kOtherForm, 8, 9, 12, 2, 0, kAckM09),
                      Answer(Ack(12, 'R', 'M', 10, 0x0123))}));
  // A one-shot read of three blocks of one word.
  Write(folder, target, "once_read_blocks",
        DataComInput(ascii, 0,
                     {Exchange(kOnceRead, 4, 30, 12, 3, 0x0105, Ack(12, 'R', 'H', 30, 3)),
                      Answer(Ack(12, 'R', 'H', 31, 0)), Answer(Ack(12, 'R', 'H', 32, 0))}));
  // Noise as the whole rest of the input.
  dc::Exchange noise = Exchange(kOnceRead, 8, 9, 12, 1, 0x0001, "");
  // The reply then has no size of its own and runs to the end of the input. This exchange must
  // therefore be the last, and the bytes appended below become its reply.
  noise.restOfInput = true;
  Write(folder, target, "noise_rest_of_input",
        DataComInput(ascii, 1, {noise}) + Hex("ff 00 01 06 15 30 31 06 52 4D 30 39 03 41 42"));
}

namespace rc = fuzz_reply_check;

void ReplyCheckSeeds(const fs::path& folder) {
  const char* target = "fuzz_reply_check";
  // The arguments of Flags are the request kind, the access (0 read, 1 write) and the choice of
  // how much is cut off the reply's end.
  const std::uint8_t read = rc::Flags(rc::kRawRequest, 0, 0);
  const std::uint8_t write = rc::Flags(rc::kRawRequest, 1, 0);
  Write(folder, target, "read_m09_ack", rc::RawInput(read, 16, kReadM09, kAckM09));
  Write(folder, target, "write_s01_ack", rc::RawInput(write, 16, kWriteS01, kAckS01));
  Write(folder, target, "write_s01_nak_spaces", rc::RawInput(write, 16, kWriteS01, kNakS01Spaces));
  Write(folder, target, "write_s01_nak_zeros", rc::RawInput(write, 16, kWriteS01, kNakS01Zeros));
  Write(folder, target, "read_m09_ack_cut",
        rc::RawInput(rc::Flags(rc::kRawRequest, 0, 3), 16, kReadM09, kAckM09));
  // The reply is sound in itself, but it echoes R, M and 09 where the request has W, S and 01, so
  // the expected verdict is Bad.
  Write(folder, target, "read_m09_ack_to_write", rc::RawInput(read, 16, kWriteS01, kAckM09));
  // A reply length of 1 together with a one-byte reply takes the separate path for packed writes,
  // where 06 alone makes a good write.
  Write(folder, target, "packed_write_ack",
        rc::RawInput(rc::Flags(rc::kRawRequest, 1, 0), 1, Packed(1, 12, 7, 5, {3000}), "\x06"));
  // The numbers after the flags are the reply length, station, area, address and data word, in the
  // order the target reads them.
  Write(folder, target, "built_read_m09_ack",
        rc::BuiltInput(rc::Flags(rc::kReadRequest, 0, 0), 16, 12, 8, 9, 0, kAckM09));
  Write(folder, target, "built_write_s01_ack",
        rc::BuiltInput(rc::Flags(rc::kWriteRequest, 1, 0), 16, 12, 7, 1, 0x0FA0, kAckS01));
  // The request is not a 16-byte standard frame, so the target's expected station, area and number
  // come from the frame's var instead of its bytes.
  Write(folder, target, "built_packed_read_m09_ack",
        rc::BuiltInput(rc::Flags(rc::kPackedRead, 0, 0), 16, 12, 8, 9, 0, kAckM09));
  // A reply length of -1 admits any length. The access is neither read nor write, so the verdict
  // has to be Bad although the reply bytes are well formed.
  Write(folder, target, "any_length_access_2",
        rc::BuiltInput(rc::Flags(rc::kReadRequest, 2, 0), -1, 12, 8, 9, 0, kAckM09));
}

namespace ss = fuzz_simulator_stream;

void SimulatorStreamSeeds(const fs::path& folder) {
  const char* target = "fuzz_simulator_stream";
  // The number of stations is kept in two bits of the flags as the count less one, so a header can
  // name one to four.
  const std::string one = ss::Header(ss::kAllowLinkCommands, {12});
  const std::string s05 = Request(12, 'W', 'S', 5, "0BB8");
  const std::string run = Request(12, 'W', 'S', 6, "0001");
  Write(folder, target, "read_m09", one + ss::Piece(0, 0, kReadM09));
  // Pieces of 3, 8 and 5 bytes with short gaps; only the last one completes the frame. The gap
  // lies in the low bits of the control byte and moves the clock on before the piece is fed.
  Write(folder, target, "write_s01_in_pieces",
        one + ss::Piece(0, 0, kWriteS01.substr(0, 3)) + ss::Piece(1, 0, kWriteS01.substr(3, 8)) +
            ss::Piece(1, 0, kWriteS01.substr(11)));
  // Both writes arrive in one piece, so a single call of the assembler has two requests to give
  // back.
  Write(folder, target, "run_and_read",
        one + ss::Piece(0, 0, s05 + run) + ss::Piece(50, 0, kReadM09) +
            ss::Piece(63, 0, Request(12, 'R', 'M', 14)));
  // Noise and a broken-off read come first, then, after a gap, a lone SOH with two station digits
  // right before a whole write. The literal "12" stands apart from "\x01" because a hex escape
  // takes every hex digit that follows it.
  Write(folder, target, "noise_gap_and_stray_soh",
        one + ss::Piece(0, 0, Hex("ff 00 01 31") + kReadM09.substr(0, 8)) +
            ss::Piece(40, 0,
                      "\x01"
                      "12" +
                          kWriteS01));
  Write(folder, target, "packed_read_m09", one + ss::Piece(0, 0, Packed(0, 12, 8, 9)));
  // The cut after 10 of the 26 bytes falls inside the address, so the first piece has the length
  // byte but not yet the count.
  Write(folder, target, "packed_write_s05_split",
        one + ss::Piece(0, 0, Packed(1, 12, 7, 5, {3000, 1}).substr(0, 10)) +
            ss::Piece(2, 0, Packed(1, 12, 7, 5, {3000, 1}).substr(10)));
  Write(folder, target, "forced_nak", one + ss::Piece(ss::kForceError, 4, kReadM09));
  // The piece goes through the assembler first and then straight to the core, so the same write is
  // handled twice.
  Write(folder, target, "raw_handle_write", one + ss::Piece(ss::kHandleRaw, 0, kWriteS01));
  Write(folder, target, "broadcast_and_reset",
        one + ss::Piece(0, 0, Request(99, 'W', 'S', 5, "1388")) +
            ss::Piece(0, 0, Request(12, 'E', 'S', 0)) +
            ss::Piece(0, 0, Request(12, 'A', 'F', 7, "0064")));
  // With this flag a NAK pads its error code with zeros instead of spaces, and link commands are
  // not allowed.
  Write(folder, target, "no_link_commands",
        ss::Header(ss::kZeroPadding, {12}) + ss::Piece(0, 0, kWriteS01));
  // The last request is for station 3, which the header does not name.
  Write(folder, target, "two_stations",
        ss::Header(ss::kAllowLinkCommands, {1, 2}) + ss::Piece(0, 0, Request(1, 'R', 'F', 3)) +
            ss::Piece(5, 0, Request(2, 'R', 'M', 26)) + ss::Piece(5, 0, Request(3, 'R', 'M', 26)));
}

}  // namespace

// The corpus folder is the one argument; any other number of arguments prints the usage and
// returns 2. The folder need not exist, since Write creates what is missing.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  DataComSeeds(folder);
  ReplyCheckSeeds(folder);
  SimulatorStreamSeeds(folder);
  std::printf("%d seeds written below %s\n", written, folder.string().c_str());
  return 0;
}

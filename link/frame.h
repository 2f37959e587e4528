// The command frame sent to the unit, its CRC-8, and the classification of
// the unit's reply line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace haldra::link {

// Result of one exchange. The numbers are fixed: callers compare against them.
enum ExchangeStatus : std::uint8_t {
    // Not the unit's answer: the command could not be sent as it was asked
    // (see CheckCommand), so nothing went on the wire.
    StatusNotSent = 1,
    StatusReady = 2,
    StatusClosed = 3,
    StatusNeedCal = 4,
    StatusErr = 5,
    StatusData = 6,
    StatusReceived = 7,
    StatusInvalid = 8,
    StatusExp = 9,
    StatusDone = 10,
    StatusNoResponse = 39,
};

inline constexpr std::size_t kFrameBytes = 50;        // command + 2 check digits + CR + zero
inline constexpr std::size_t kMaxCommandLength = 46;  // longest text command that fits a frame
inline constexpr std::size_t kReplyBytes = 149;       // reply line + CR + zero
inline constexpr std::size_t kMaxReplyChars = 147;    // reply characters kept before the CR
inline constexpr std::size_t kStepRecordBytes = 11;   // binary "SCS" payload
inline constexpr std::size_t kBinaryFrameBytes = 14;  // payload + 2 check digits + CR

using FrameBytes = std::array<std::uint8_t, kFrameBytes>;

// CRC-8/MAXIM (reflected polynomial 0x8C, initial 0, no final XOR).
std::uint8_t Crc8Maxim(const std::uint8_t* data, std::size_t length);

// True when the command is the binary step form (it begins with S, C, S).
bool IsBinaryCommand(std::string_view command);

// Why a command cannot go on the wire as it is. A text command that does
// not fit the frame, or that holds a CR, LF or zero byte, would reach the
// unit as something else (cut short, or split into two lines); a step
// record is exactly 11 bytes.
enum class CommandFault { None, TooLong, LineBreakOrZero, StepRecordSize };
CommandFault CheckCommand(std::string_view command);
// The fault for the operator, e.g. "longer than 46 characters"; "" for None.
const char* DescribeCommandFault(CommandFault fault);

// Fills frame: the command bytes, two upper-case hex CRC digits, CR, zero.
// A command beginning with "SCS" is the binary form of exactly 11 bytes.
// A command that CheckCommand faults leaves the frame all zero, so nothing
// would be sent. Returns true for the binary form.
bool BuildFrame(std::string_view command, FrameBytes& frame);

// Number of bytes that go on the wire for a built frame.
std::size_t FrameLength(const FrameBytes& frame, bool binary);

// The reply buffer: bytes as they arrived (LF dropped, CR kept, zero after),
// then, after ClassifyReply, the text without check characters and CR.
struct ReplyBuffer {
    std::array<char, kReplyBytes> replyText{};
    std::uint8_t replyLength = 0;  // bytes of the line, counting its CR
};

// Strips the two check characters and the CR and classifies the text.
ExchangeStatus ClassifyReply(ReplyBuffer& reply);

// Classifies a reply text that has already been stripped.
ExchangeStatus ClassifyText(std::string_view text);

}  // namespace haldra::link

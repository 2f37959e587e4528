/*
 * Builds the frames sent to the unit and reads its replies. CheckCommand decides whether a command
 * may go out. BuildFrame copies the command into a zero-filled buffer followed by two hex CRC-8
 * digits and a CR, and FrameLength tells how many of those bytes to send. On the way back,
 * ClassifyReply cuts the check digits and the CR off the reply buffer, and ClassifyText maps the
 * leading keyword to an ExchangeStatus.
 */
#include "link/frame.h"

#include <algorithm>
#include <cstring>

namespace haldra::link {

std::uint8_t Crc8Maxim(const std::uint8_t* data, std::size_t length) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Bitwise, least significant bit first: when the low bits of crc and byte differ, the
            // shifted crc takes the polynomial.
            const bool mix = ((crc ^ byte) & 0x01) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) {
                crc ^= 0x8C;
            }
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    return crc;
}

bool IsBinaryCommand(std::string_view command) {
    return command.size() >= 3 && command.substr(0, 3) == "SCS";
}

CommandFault CheckCommand(std::string_view command) {
    // The binary form is checked before the CR/LF/zero test, since a step record's payload may
    // hold any byte.
    if (IsBinaryCommand(command)) {
        return command.size() == kStepRecordBytes ? CommandFault::None
                                                  : CommandFault::StepRecordSize;
    }
    // The explicit length 3 keeps the zero byte in the set; a plain literal would end at it.
    if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return CommandFault::LineBreakOrZero;
    }
    return command.size() > kMaxCommandLength ? CommandFault::TooLong : CommandFault::None;
}

const char* DescribeCommandFault(CommandFault fault) {
    switch (fault) {
        case CommandFault::None:
            return "";
        case CommandFault::TooLong:
            return "longer than 46 characters";
        case CommandFault::LineBreakOrZero:
            return "holds a CR, LF or zero byte";
        case CommandFault::StepRecordSize:
            return "a step record (SCS) must be exactly 11 bytes";
    }
    return "";
}

bool BuildFrame(std::string_view command, FrameBytes& frame) {
    frame.fill(0);
    const bool binary = IsBinaryCommand(command);
    if (CheckCommand(command) != CommandFault::None) {
        // The binary flag is returned even for a refused command. FrameLength then sees frame[0]
        // == 0 and sends nothing.
        return binary;
    }
    const std::size_t length = command.size();
    std::memcpy(frame.data(), command.data(), length);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::uint8_t crc = Crc8Maxim(frame.data(), length);
    // A 46-character command fills bytes 0 to 45, the digits go in 46 and 47 and the CR in 48,
    // leaving byte 49 zero. An 11-byte step record ends with its CR at byte 13.
    frame[length] = static_cast<std::uint8_t>(kHex[crc >> 4]);
    frame[length + 1] = static_cast<std::uint8_t>(kHex[crc & 0x0F]);
    frame[length + 2] = '\r';
    return binary;
}

std::size_t FrameLength(const FrameBytes& frame, bool binary) {
    // A refused step record left the frame empty: nothing goes out.
    if (binary && frame[0] != 0) {
        return kBinaryFrameBytes;
    }
    // For text, the count stops at the zero BuildFrame left after the CR. An all-zero frame gives
    // 0.
    const auto* end = std::find(frame.begin(), frame.end(), std::uint8_t{0});
    return static_cast<std::size_t>(end - frame.begin());
}

ExchangeStatus ClassifyText(std::string_view text) {
    struct Keyword {
        std::string_view word;
        ExchangeStatus status;
    };
    static constexpr Keyword kKeywords[] = {
        {"READY", StatusReady}, {"CLOSED", StatusClosed},     {"Need CAL", StatusNeedCal},
        {"Err", StatusErr},     {"Received", StatusReceived}, {"Invalid", StatusInvalid},
        {"EXP", StatusExp},     {"Done", StatusDone},
    };
    for (const auto& keyword : kKeywords) {
        // Prefix match, so "READY ok" is StatusReady. Empty text, or text starting with none of
        // these words, is StatusData.
        if (text.substr(0, keyword.word.size()) == keyword.word) {
            return keyword.status;
        }
    }
    return StatusData;
}

ExchangeStatus ClassifyReply(ReplyBuffer& reply) {
    auto& text = reply.replyText;
    // The CR and the two check characters before it become zero bytes.
    const int crIndex = static_cast<int>(reply.replyLength) - 1;
    // For "Done7A\r" with replyLength 7, indices 6, 5 and 4 are zeroed, leaving "Done". A line
    // shorter than three bytes loses all of it.
    for (int i = crIndex; i >= 0 && i >= crIndex - 2; --i) {
        text[static_cast<std::size_t>(i)] = '\0';
    }
    // An empty reply (length 0) becomes empty text, which classifies as StatusData.
    if (crIndex < 0) {
        text[0] = '\0';
    }
    return ClassifyText(std::string_view(text.data()));
}

}  // namespace haldra::link

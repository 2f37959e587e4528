#include "link/frame.h"

#include <algorithm>
#include <cstring>

namespace haldra::link {

std::uint8_t Crc8Maxim(const std::uint8_t* data, std::size_t length) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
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

bool BuildFrame(std::string_view command, FrameBytes& frame) {
    frame.fill(0);
    const bool binary = IsBinaryCommand(command);
    std::size_t length = 0;
    if (binary) {
        length = kStepRecordBytes;
        std::memcpy(frame.data(), command.data(), std::min(command.size(), length));
    } else {
        const auto end = command.find('\0');
        length = std::min(end == std::string_view::npos ? command.size() : end, kMaxCommandLength);
        std::memcpy(frame.data(), command.data(), length);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::uint8_t crc = Crc8Maxim(frame.data(), length);
    frame[length] = static_cast<std::uint8_t>(kHex[crc >> 4]);
    frame[length + 1] = static_cast<std::uint8_t>(kHex[crc & 0x0F]);
    frame[length + 2] = '\r';
    return binary;
}

std::size_t FrameLength(const FrameBytes& frame, bool binary) {
    if (binary) {
        return kBinaryFrameBytes;
    }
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
    for (int i = crIndex; i >= 0 && i >= crIndex - 2; --i) {
        text[static_cast<std::size_t>(i)] = '\0';
    }
    if (crIndex < 0) {
        text[0] = '\0';
    }
    return ClassifyText(std::string_view(text.data()));
}

}  // namespace haldra::link

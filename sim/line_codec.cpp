/*
 * Splits the bytes the program sends to the simulated unit into frames and builds the unit's reply
 * lines. A text frame ends at CR and closes with two hex digits of a CRC-8 over its command. Once
 * the pending bytes read exactly "SCS", the reader counts a fixed-length binary frame whose last
 * byte must be CR. Each finished frame is split into command and check digits and resets the
 * reader. EncodeReply appends the check digits and applies padding, junk and stray LFs as
 * LineFaults asks.
 */
#include "sim/line_codec.h"

#include <array>
#include <cstdint>

#include "link/frame.h"

namespace haldra::sim {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr std::size_t kCheckDigits = 2;
// A text frame longer than the program can build is noise; it is cut here
// so that a peer that never sends CR cannot grow the buffer.
constexpr std::size_t kMaxTextFrame = link::kMaxCommandLength + kCheckDigits;

std::string CheckDigits(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto crc =
        link::Crc8Maxim(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // High nibble first, in upper-case hex: a CRC of 0x3A gives "3A".
    return {kHex[crc >> 4], kHex[crc & 0x0F]};
}

ReceivedFrame CheckFrame(std::string_view body) {
    // A body shorter than two characters comes back whole and invalid.
    if (body.size() < kCheckDigits) {
        return {std::string(body), false};
    }
    // Example: for "ABC5F" the command is "ABC", valid only if "5F" equals the check digits of
    // "ABC".
    const auto command = body.substr(0, body.size() - kCheckDigits);
    const bool valid = body.substr(command.size()) == CheckDigits(command);
    return {std::string(command), valid};
}

// Never CR or LF, and never a letter first, so the junk cannot pass for a
// keyword or end the line early.
constexpr std::array<char, 12> kGarbage = {'\xFF', '\x00', '\x7F', '#',    '\x1B', '\x80',
                                           '\x01', 'Q',    '\xFE', '\x09', '~',    '\x8D'};

}  // namespace

std::vector<ReceivedFrame> FrameReader::Feed(std::string_view bytes) {
    std::vector<ReceivedFrame> frames;
    // pending_ and the mode survive between calls, so a frame may span several reads; only
    // finished frames are returned.
    for (const char byte : bytes) {
        if (binary_) {
            pending_.push_back(byte);
            if (pending_.size() == link::kBinaryFrameBytes) {
                FinishBinaryFrame(frames);
            }
        } else if (byte == kCr) {
            FinishTextFrame(frames);
        } else if (byte == kLf) {
            continue;
        } else if (pending_.size() < kMaxTextFrame) {
            pending_.push_back(byte);
            // Tested after every byte, so the switch happens as the third byte arrives; the three
            // letters stay in pending_ and count toward the binary frame's length.
            binary_ = pending_ == "SCS";
        } else {
            // Bytes past the limit are dropped but the frame is marked, so it ends invalid at its
            // CR.
            overflowed_ = true;
        }
    }
    return frames;
}

void FrameReader::Reset() {
    pending_.clear();
    binary_ = false;
    overflowed_ = false;
}

void FrameReader::FinishTextFrame(std::vector<ReceivedFrame>& frames) {
    ReceivedFrame frame = CheckFrame(pending_);
    frame.valid = frame.valid && !overflowed_;
    frames.push_back(std::move(frame));
    Reset();
}

void FrameReader::FinishBinaryFrame(std::vector<ReceivedFrame>& frames) {
    // The fixed length, not a CR, ends this frame; its last byte must be CR and is removed before
    // the check digits are split off.
    const bool endsWithCr = pending_.back() == kCr;
    pending_.pop_back();
    ReceivedFrame frame = CheckFrame(pending_);
    frame.valid = frame.valid && endsWithCr;
    frames.push_back(std::move(frame));
    Reset();
}

std::string EncodeReply(std::string_view text, const LineFaults& faults) {
    std::string body(text);
    if (faults.overlong && body.size() < kOverlongReplyChars) {
        body.resize(kOverlongReplyChars, '#');
    }
    // The check digits are computed over the padded body before any LF is put inside it, so a
    // reader that drops LF sees a matching line.
    const std::string check = CheckDigits(body);

    std::string line;
    if (faults.garbage) {
        line.append(kGarbage.begin(), kGarbage.end());
    }
    if (faults.lfNoise) {
        line += kLf;
        if (!body.empty()) {
            // One LF after the body's first character and one between the two check digits, then
            // CR LF at the end.
            body.insert(1, 1, kLf);
        }
        line += body + check[0] + kLf + check[1] + kCr + kLf;
    } else {
        line += body + check + kCr;
    }
    return line;
}

}  // namespace haldra::sim

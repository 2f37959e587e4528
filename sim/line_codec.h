// The simulated unit's side of the wire: cutting the program's byte stream
// into frames and writing reply lines, with the line faults applied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"

namespace haldra::sim {

struct ReceivedFrame {
    std::string command;  // without check digits and CR; binary frames as raw bytes
    bool valid = false;   // well formed and the check digits match
};

// Text frames run up to CR, LF bytes dropped. A frame that begins with
// "SCS" is the binary step form: exactly 14 bytes taken as they come, so a
// CR or LF inside the payload belongs to it.
class FrameReader {
  public:
    std::vector<ReceivedFrame> Feed(std::string_view bytes);
    void Reset();

  private:
    void FinishTextFrame(std::vector<ReceivedFrame>& frames);
    void FinishBinaryFrame(std::vector<ReceivedFrame>& frames);

    std::string pending_;
    bool binary_ = false;
    bool overflowed_ = false;
};

// The reply line: text, its CRC-8 as two upper-case hex digits, CR.
std::string EncodeReply(std::string_view text, const LineFaults& faults);

}  // namespace haldra::sim

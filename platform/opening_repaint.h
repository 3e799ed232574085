// Drops the clear-screen and cursor-home with which a pseudo console opens its output.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// A new pseudo console repaints as if it owned the whole screen (Wine's sends ESC[?25l ESC[2J ESC[m ESC[H),
// which wipes what the user's terminal shows above the prompt. Only the control sequences that open the
// output are looked at: one ESC[2J and one cursor-home (ESC[H or ESC[1;1H) among them are dropped, the others
// pass; the first other byte ends the filtering. A sequence split across reads is held until it is whole.
class OpeningRepaintFilter {
public:
    std::string filter(std::string_view chunk);
    // What is still held back, when the output ends in the middle of a sequence.
    std::string finish();

private:
    bool opening_ = true;
    bool cleared_ = false;
    bool homed_ = false;
    std::string held_;
};

} // namespace ostrel

// An alert as the application asks it, and what shows one: every part of the shell asks its
// questions and tells its failures through one presenter (a message box; scripted answers in the
// test build).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovik {

// An alert as the application asks it: the answer is the index of the chosen button (0 for the
// first), or -1 when it was closed without one.
struct Alert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    // Shows a box that turns the question off for good; a presenter adds `suppressed` to the
    // chosen button's index when the box was ticked.
    bool offersSuppression = false;
    static constexpr int suppressed = 0x10000;
};

// Shows a modal alert and answers the chosen button's index (-1: closed without one).
using AlertPresenter = std::function<int(const Alert&)>;

}  // namespace tovik

// Keeps the computer from falling asleep while idle, for as long as the object lives: a logind
// "idle:sleep" inhibitor lock, held as the file descriptor logind hands out.
#pragma once

#include <string>

namespace tovik {

class IdleSleepInhibitor {
public:
    // Asks logind on the system bus; without logind (or without a system bus) nothing is held and
    // the caller carries on.
    IdleSleepInhibitor(const std::string& who, const std::string& why);
    ~IdleSleepInhibitor();
    IdleSleepInhibitor(const IdleSleepInhibitor&) = delete;
    IdleSleepInhibitor& operator=(const IdleSleepInhibitor&) = delete;

    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

}  // namespace tovik

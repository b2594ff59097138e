#include "app/preferences/PreferenceKeys.h"

// shared_.setBool(PreferenceKey::micUID, true) in a comment is no write.
namespace tovik {
namespace {
struct Local {
    int x;
};
}  // namespace

// One writer, which sets and removes.
void Notice::store(bool shown) {
    if (shown) {
        shared_.setBool(PreferenceKey::helpOpened, true);
    } else {
        shared_.remove(PreferenceKey::helpOpened);
    }
}

void Notice::show() {
    if (shared_.boolValue(PreferenceKey::helpOpened).value_or(false)) return;
    store(true);
    const char* text = "shared_.remove(PreferenceKey::micUID)";
}

Switch::Switch(Preferences& shared, Toggle* toggle)
    : shared_(shared) {
    connect(toggle, &Toggle::toggled, this, [this](bool on) {
        shared_.setBool(PreferenceKey::micUID, on);
    });
}

void Switch::turnOff() { shared_->setBool(tovik::PreferenceKey::micUID, false); }

}  // namespace tovik

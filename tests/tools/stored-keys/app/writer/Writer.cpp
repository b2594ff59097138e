#include "helpOpened"
// "helpOpened" and "color" in a comment are no writers; neither is ".tovik.json".
void write(Preferences& shared, nlohmann::json& sidecar) {
    shared.setBool("helpOpened", true);
    sidecar["color"] = "blue";
    /* sidecar["color"] */
    const char* name = ".tovik.json";
}

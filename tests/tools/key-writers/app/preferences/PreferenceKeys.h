// Preference keys for the check's own test of their writers.
namespace tovik::PreferenceKey {
inline constexpr const char* helpOpened = "helpOpened";
inline constexpr const char* micUID = "micUID";
inline std::string shareFormat(const std::string& action) { return "shareFormat." + action; }
}

// A preference key for the check's own test.
namespace tovik::PreferenceKey {
inline constexpr const char* helpOpened = "helpOpened";
}

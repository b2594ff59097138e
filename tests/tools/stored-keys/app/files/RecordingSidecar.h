// A sidecar key for the check's own test; the file name is no key.
inline constexpr const char* sidecarFileName = ".tovik.json";
namespace SidecarKey {
inline constexpr const char* color = "color";
}

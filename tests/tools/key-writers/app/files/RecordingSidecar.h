// A sidecar key, which the check needs to find.
namespace SidecarKey {
inline constexpr const char* color = "color";
}

/*
 * Stores the format its caller gives under the action's own key.
 */
namespace tovik {
class Chooser {
public:
    void choose(const std::string& action, const std::string& format) {
        store_.setString(PreferenceKey::shareFormat(action), format);
    }
};
}  // namespace tovik

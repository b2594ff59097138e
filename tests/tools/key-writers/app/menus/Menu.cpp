/*
 * Stores "pdf" under the action's own key, "shareFormat.mail" for "mail".
 */
namespace tovik {
void choose(Preferences& store, const std::string& action) {
    store.setString(PreferenceKey::shareFormat(action), "pdf");
}
}  // namespace tovik

// Which hub revision a model uses: one named revision exactly, or the newest release of the
// same major version that is not older than a given tag.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    auto operator<=>(const SemanticVersion&) const = default;

    // "v1.2", "1.2" and "1.2.0" all read as 1.2.0; anything but one to three groups of ASCII
    // digits (after one lower-case "v") gives none.
    static std::optional<SemanticVersion> fromTag(const std::string& tag);
};

class RevisionRequirement {
public:
    enum class Kind { exact, from };

    static RevisionRequirement exact(std::string name) { return {Kind::exact, std::move(name)}; }
    static RevisionRequirement from(std::string tag) { return {Kind::from, std::move(tag)}; }

    Kind kind() const { return kind_; }
    const std::string& value() const { return value_; }
    bool operator==(const RevisionRequirement&) const = default;

    // The chosen candidate as written in the list; among equal greatest versions the first.
    std::optional<std::string> select(const std::vector<std::string>& candidates) const;

private:
    RevisionRequirement(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

}  // namespace tovik

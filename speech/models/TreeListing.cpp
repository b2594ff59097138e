/*
 * Turns a JSON tree listing into file entries without building a document in memory. The parser
 * sends events to a reader that tracks its place, collects one item's fields at a time and appends
 * the item when its object closes. Values under unread keys are passed over by counting open
 * containers. Wrong types, absent keys and malformed JSON all surface as exceptions, so a partial
 * list is never returned.
 */
#include "speech/models/TreeListing.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace tovik {
namespace {

using json = nlohmann::json;

// Follows the listing's structure as its events arrive: the outer array, one item object, the
// "lfs" object inside it, and any value it does not read, which it skips by counting depth.
class TreeReader final : public nlohmann::json_sax<json> {
public:
    std::vector<RemoteEntry> entries;

    bool null() override { return scalar(Scalar::null); }
    bool boolean(bool) override { return scalar(Scalar::other); }
    bool number_integer(number_integer_t value) override {
        integer_ = value;
        return scalar(Scalar::integer);
    }
    bool number_unsigned(number_unsigned_t value) override {
        // A value above the signed 64-bit maximum would turn negative in the cast; marked as
        // other, it fails as a "size" and is harmless under an ignored key.
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) return scalar(Scalar::other);
        integer_ = static_cast<int64_t>(value);
        return scalar(Scalar::integer);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::other); }
    bool binary(binary_t&) override { return scalar(Scalar::other); }
    bool string(string_t& value) override {
        // The text is parked before its key is examined; if the value is not wanted, the next
        // string simply overwrites it.
        text_ = std::move(value);
        return scalar(Scalar::text);
    }

    bool start_object(std::size_t) override {
        // This covers both a container nested in a skipped value and the first container of an
        // unread key. For an ignored value {"a": [1]} the depth goes 1, 2, 1, 0.
        if (skipping_ > 0 || skipsValue()) return enterSkipped();
        if (place_ == Place::array) {
            place_ = Place::item;
            // Starts from empty fields, so a key absent from this item cannot take its value from
            // the previous one.
            item_ = {};
            return true;
        }
        if (place_ == Place::item && key_ == "lfs") {
            place_ = Place::lfs;
            // Should an item repeat "lfs", the later object must supply its own oid instead of
            // keeping the earlier digest.
            item_.oid.reset();
            return true;
        }
        return wrongType(place_ == Place::outside ? "the tree listing is not an array" : notWanted());
    }
    bool start_array(std::size_t) override {
        if (skipping_ > 0 || skipsValue()) return enterSkipped();
        if (place_ == Place::outside) {
            place_ = Place::array;
            return true;
        }
        return wrongType(notWanted());
    }
    bool end_object() override {
        if (skipping_ > 0) return leaveSkipped();
        if (place_ == Place::lfs) {
            if (!item_.oid) missing("oid");
            place_ = Place::item;
            return true;
        }
        // An object that closes here is an item, since skipped and "lfs" objects have already
        // returned. The three checks apply to folders too, so an item that would be dropped can
        // still fail the listing.
        place_ = Place::array;
        if (!item_.type) missing("type");
        if (!item_.path) missing("path");
        if (!item_.size) missing("size");
        if (*item_.type == "file") entries.push_back({std::move(*item_.path), *item_.size, std::move(item_.oid)});
        return true;
    }
    bool end_array() override {
        if (skipping_ > 0) return leaveSkipped();
        // Only the outer array can close here: an array inside an item is either skipped or
        // rejected when it starts.
        place_ = Place::done;
        return true;
    }
    bool key(string_t& value) override {
        // Keys inside a skipped value are ignored, so they are never matched against the names the
        // reader looks for.
        if (skipping_ == 0) key_ = std::move(value);
        return true;
    }

    // The parser's own error, thrown as its own type.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // The error arrives as a reference to the base class; casting it first lets callers catch
        // the concrete type. The out-of-range case covers numbers too large to represent.
        if (const auto* parse = dynamic_cast<const json::parse_error*>(&error)) throw *parse;
        if (const auto* range = dynamic_cast<const json::out_of_range*>(&error)) throw *range;
        throw json::other_error::create(501, error.what(), nullptr);
    }

private:
    enum class Place { outside, array, item, lfs, done };
    enum class Scalar { null, integer, text, other };
    struct Item {
        std::optional<std::string> type, path, oid;
        std::optional<int64_t> size;
    };

    // Whether the value now beginning is one the reader does not keep.
    bool skipsValue() const {
        // Unread keys matter only inside an item or its "lfs" object. Elsewhere the answer is
        // false, so a misplaced value is reported instead of being passed over.
        if (place_ == Place::item) return key_ != "type" && key_ != "path" && key_ != "size" && key_ != "lfs";
        if (place_ == Place::lfs) return key_ != "oid";
        return false;
    }
    bool enterSkipped() {
        ++skipping_;
        return true;
    }
    bool leaveSkipped() {
        --skipping_;
        return true;
    }
    // The complaint about a value of the wrong kind at the current place.
    std::string notWanted() const {
        if (place_ == Place::array) return "a tree item is not an object";
        if (key_ == "size") return "\"size\" is not an integer";
        if (key_ == "lfs") return "\"lfs\" is not an object";
        return "\"" + key_ + "\" is not a string";
    }

    bool scalar(Scalar kind) {
        // A scalar has no closing event, so skipping one leaves the depth untouched.
        if (skipping_ > 0 || skipsValue()) return true;
        if (place_ == Place::outside) return wrongType("the tree listing is not an array");
        if (place_ == Place::array) return wrongType(notWanted());
        if (place_ == Place::item && key_ == "lfs") {
            // Null is the one scalar allowed for "lfs" and means no digest; it also clears one
            // left by an earlier duplicate key.
            if (kind != Scalar::null) return wrongType(notWanted());
            item_.oid.reset();
            return true;
        }
        if (key_ == "size") {
            if (kind != Scalar::integer) return wrongType(notWanted());
            item_.size = integer_;
            return true;
        }
        // Only "type", "path" and "oid" can get this far, and all three must be text.
        if (kind != Scalar::text) return wrongType(notWanted());
        if (key_ == "type") item_.type = std::move(text_);
        else if (key_ == "path") item_.path = std::move(text_);
        else item_.oid = std::move(text_);
        return true;
    }

    [[noreturn]] static bool wrongType(const std::string& what) { throw json::type_error::create(302, what, nullptr); }
    [[noreturn]] static void missing(const char* key) {
        throw json::out_of_range::create(403, std::string("key '") + key + "' not found", nullptr);
    }

    Place place_ = Place::outside;
    // The number of containers now open within an unread value; zero means that events are being
    // interpreted.
    size_t skipping_ = 0;
    std::string key_;
    std::string text_;
    int64_t integer_ = 0;
    Item item_;
};

}  // namespace

std::vector<RemoteEntry> parseTreeListing(std::string_view text) {
    TreeReader reader;
    // The boolean result needs no check, because the reader's handlers either return true or
    // throw.
    json::sax_parse(text.begin(), text.end(), &reader);
    return std::move(reader.entries);
}

}  // namespace tovik

/*
 * Fixes the wording of each store error, the equality of listing entries and the defaults of the
 * transport base class. Callers show these messages as they are, so both message() and what() are
 * compared.
 */
#include "speech/models/ModelStoreError.h"
#include "speech/models/ModelTransport.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(ModelStoreError, MessagesWrapTheCarriedText) {
    struct Case { ModelStoreError error; const char* message; };
    for (const Case& c : {Case{ModelStoreError::invalidResponse("bad tree"), "bad tree"},
                          Case{ModelStoreError::unsupportedPlatform("linux"), "model does not support linux"},
                          Case{ModelStoreError::localFileMissing("/m/a"), "required local model file is missing: /m/a"},
                          Case{ModelStoreError::notInRepo("a/b.bin"), "a/b.bin is not in the repo at that revision"},
                          Case{ModelStoreError::integrityCheckFailed("x"), "integrity check failed for x"},
                          Case{ModelStoreError::io("read(/x)"), "read(/x)"},
                          Case{ModelStoreError::invalidRequest(), "invalid model specification"}}) {
        // Some kinds pass their text through unchanged, others wrap it: io keeps "read(/x)", while
        // notInRepo adds a sentence around the path. invalidRequest carries no text.
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(RemoteEntry, AbsentDigestEqualsOnlyAnAbsentDigest) {
    // A listing without a digest must not pass for one that has a digest, even with equal path and
    // size.
    EXPECT_NE((RemoteEntry{"a", 1, std::nullopt}), (RemoteEntry{"a", 1, std::string("ff")}));
    EXPECT_EQ((RemoteEntry{"a", 1, std::nullopt}), (RemoteEntry{"a", 1, std::nullopt}));
}

TEST(ModelTransport, TransportWithoutTagListingRefusesItAndFinishesAtOnce) {
    // Overrides just the two methods it has to, so listTags and finish below run the base class
    // versions.
    struct Minimal : ModelTransport {
        std::vector<RemoteEntry> listTree(const std::string&) override { return {}; }
        void download(const std::string&, const std::string&, std::optional<int64_t>,
                      const std::function<void(int64_t)>&) override {}
    } transport;
    try {
        transport.listTags("https://hub.invalid/api/models/a/b/refs");
        FAIL() << "listed tags";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.kind(), ModelStoreError::Kind::io);
        EXPECT_EQ(error.message(), "tag listing not supported by this transport");
    }
    // Must return with nothing to wait for and without throwing.
    transport.finish();
}
